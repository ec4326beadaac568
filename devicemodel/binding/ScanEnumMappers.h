// The enumeration mappers of the scan, walk-up and device-management readers and writers, one
// type per schema type with the number of values the code is written for. The numbers they give
// are part of the scan interface: 1-based positions in schema order, 0 for no value.
#pragma once

#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/binding/SchemaEnumMapper.h"

namespace QVDeviceModel {

// Scan schema.
using CColorTypeMapper = CSchemaEnumMapper<QVScanXml::scan::CColorType, 7>;
using CFormatMapper = CSchemaEnumMapper<QVScanXml::scan::CFormat, 5>;
using CImageTransformMapper = CSchemaEnumMapper<QVScanXml::scan::CImageTransform, 6>;
using CGrayRenderingMapper = CSchemaEnumMapper<QVScanXml::scan::CGrayRendering, 6>;
using CInputSourceOptionMapper = CSchemaEnumMapper<QVScanXml::scan::CInputSourceOption, 6>;
using CAdfOptionMapper = CSchemaEnumMapper<QVScanXml::scan::CAdfOption, 3>;
using CColorSpaceMapper = CSchemaEnumMapper<QVScanXml::scan::CColorSpace, 4>;
using CBitDepthMapper = CSchemaEnumMapper<QVScanXml::scan::CBitDepth, 3>;
using CInputSourceMapper = CSchemaEnumMapper<QVScanXml::scan::CInputSource, 2>;
using CContentTypeMapper = CSchemaEnumMapper<QVScanXml::scan::CContentType, 2>;
using CPageStateMapper = CSchemaEnumMapper<QVScanXml::scan::CPageState, 6>;
using CImageOrientationMapper = CSchemaEnumMapper<QVScanXml::scan::CImageOrientation, 4>;
using CScannerStateMapper = CSchemaEnumMapper<QVScanXml::scan::CScannerState, 10>;
using CAdfStateMapper = CSchemaEnumMapper<QVScanXml::scan::CAdfState, 7>;
// Walk-up scan (the second generation's LinkType has the same values and is read with the first
// generation's mapper).
using CWalkupScanToCompEventTypeMapper = CSchemaEnumMapper<QVScanXml::wus2::CWalkupScanToCompEventType, 4>;
using CLinkTypeMapper = CSchemaEnumMapper<QVScanXml::wus::CLinkType, 2>;
// Dictionaries.
using CPlexMapper = CSchemaEnumMapper<QVScanXml::dd::CPlex, 3>;
using CEnableDisableMapper = CSchemaEnumMapper<QVScanXml::dd::CEnableDisable, 2>;
// Device management: events and jobs.
using CUnqualifiedCategoryMapper = CSchemaEnumMapper<QVBrixXml::dd::CUnqualifiedCategory, 7>;
using CJobStateMapper = CSchemaEnumMapper<QVBrixXml::jobs::CJobState, 6>;
using CJobCategoryMapper = CSchemaEnumMapper<QVBrixXml::jobs::CJobCategory, 9>;

}  // namespace QVDeviceModel
