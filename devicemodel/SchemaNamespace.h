#pragma once

#include <string>
#include <string_view>

namespace QVDeviceModel {

// The namespace URI of one of the device's schemas: "http://", the schema host and the
// schema's path (for example "/schemas/imaging/con/cnx/scan/2008/08/19").
std::u16string SchemaNamespace(std::u16string_view path);
std::string SchemaNamespaceA(std::string_view path);

}  // namespace QVDeviceModel
