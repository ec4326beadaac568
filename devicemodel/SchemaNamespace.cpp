#include "devicemodel/SchemaNamespace.h"

#include <qv/SchemaHost.h>

namespace QVDeviceModel {

std::u16string SchemaNamespace(std::u16string_view path) {
  std::u16string uri = u"http://";
  uri += qv::kSchemaHostW;
  uri += path;
  return uri;
}

std::string SchemaNamespaceA(std::string_view path) {
  std::string uri = "http://";
  uri += qv::kSchemaHost;
  uri += path;
  return uri;
}

}  // namespace QVDeviceModel
