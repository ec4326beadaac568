// The namespace URIs of the device's schemas as constant texts: "http://", the schema host
// setting (qv::kSchemaHostW) and each schema's path, joined at compile time so that the
// bindings' metadata tables stay constant data. SchemaNamespace() gives the same texts at run time.
#pragma once

#include <qv/SchemaHost.h>

#include <cstddef>

namespace QVDeviceModel {
namespace SchemaNamespaces {

template <size_t N>
struct FixedText {
    char16_t text[N];
};

template <size_t A, size_t B, size_t C>
constexpr FixedText<A + B + C - 2> JoinUri(const char16_t (&a)[A], const char16_t (&b)[B], const char16_t (&c)[C]) {
    FixedText<A + B + C - 2> out{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < A; ++i) out.text[at++] = a[i];
    for (size_t i = 0; i + 1 < B; ++i) out.text[at++] = b[i];
    for (size_t i = 0; i < C; ++i) out.text[at++] = c[i];
    return out;
}

#define QV_SCHEMA_URI(name, path)                                                     \
    inline constexpr auto name##Text = JoinUri(u"http://", qv::kSchemaHostW, path); \
    inline constexpr const char16_t* name = name##Text.text

QV_SCHEMA_URI(kDictionaries, u"/schemas/imaging/con/dictionaries/1.0/");
QV_SCHEMA_URI(kBrix, u"/schemas/imaging/con/brix/2007/09/21");
QV_SCHEMA_URI(kEvents, u"/schemas/imaging/con/brix/events/2007/09/16");
QV_SCHEMA_URI(kJobs, u"/schemas/imaging/con/brix/jobs/2009/04/30");
QV_SCHEMA_URI(kManifest, u"/schemas/imaging/con/brix/manifest/2009/03/24");
QV_SCHEMA_URI(kScan, u"/schemas/imaging/con/cnx/scan/2008/08/19");
QV_SCHEMA_URI(kWalkupScan, u"/schemas/imaging/con/cnx/walkupscan/2009/09/21");
QV_SCHEMA_URI(kWalkupScanToComp, u"/schemas/imaging/con/brix/walkupscan/2010/09/28");

#undef QV_SCHEMA_URI

// The standard XML Schema namespace.
inline constexpr const char16_t* kXmlSchema = u"http://www.w3.org/2001/XMLSchema";

}  // namespace SchemaNamespaces
}  // namespace QVDeviceModel
