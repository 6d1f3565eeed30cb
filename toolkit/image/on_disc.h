// Named field offsets of the on-disc records the image engine writes, each
// citing the clause of the standard that defines it: ECMA-119 (ISO 9660)
// directory records, path tables and volume descriptors, the El Torito
// boot record and catalogue entries, and the ECMA-167 descriptors of the UDF
// bridge (as profiled by OSTA UDF 1.02). Offsets count from the first byte
// of the record; multi-byte fields are written with the helpers of
// win32/byte_order.h in the byte order the clause names.
#pragma once

#include <cstddef>

// clang-format off
// ---- ECMA-119 ------------------------------------------------------------------------

namespace iso_dir {  // directory record, ECMA-119 9.1
constexpr size_t kLength = 0;           // 9.1.1 length of the record
constexpr size_t kExtAttrLength = 1;    // 9.1.2 extended attribute record length
constexpr size_t kExtent = 2;           // 9.1.3 location of extent, both-byte order
constexpr size_t kDataLength = 10;      // 9.1.4 data length, both-byte order
constexpr size_t kDate = 18;            // 9.1.5 recording date and time, 7 bytes (9.1.5)
constexpr size_t kFlags = 25;           // 9.1.6 file flags
constexpr size_t kUnitSize = 26;        // 9.1.7 file unit size
constexpr size_t kInterleaveGap = 27;   // 9.1.8 interleave gap size
constexpr size_t kVolumeSequence = 28;  // 9.1.9 volume sequence number, both-byte order
constexpr size_t kIdLength = 32;        // 9.1.10 length of file identifier
constexpr size_t kId = 33;              // 9.1.11 file identifier (then 9.1.12 padding, 9.1.13 system use)
constexpr size_t kDateBytes = 7;
// File flags (9.1.6).
constexpr unsigned char kFlagHidden = 0x01;      // existence
constexpr unsigned char kFlagDirectory = 0x02;
constexpr unsigned char kFlagAssociated = 0x04;
constexpr unsigned char kFlagMultiExtent = 0x80;
// The identifiers of "." and ".." (6.8.2.2).
constexpr unsigned char kSelfId = 0x00;
constexpr unsigned char kParentId = 0x01;
}  // namespace iso_dir

namespace iso_path {  // path table record, ECMA-119 9.4
constexpr size_t kIdLength = 0;        // 9.4.1 length of directory identifier
constexpr size_t kExtAttrLength = 1;   // 9.4.2
constexpr size_t kExtent = 2;          // 9.4.3 location of extent (7.3.1 in L, 7.3.2 in M)
constexpr size_t kParent = 6;          // 9.4.4 parent directory number (7.2.1 in L, 7.2.2 in M)
constexpr size_t kId = 8;              // 9.4.5 directory identifier
}  // namespace iso_path

namespace iso_vd {  // primary (8.4) and supplementary (8.5) volume descriptor
constexpr size_t kType = 0;                  // 8.4.1 volume descriptor type
constexpr size_t kStandardId = 1;            // 8.4.2 "CD001"
constexpr size_t kVersion = 6;               // 8.4.3
constexpr size_t kVolumeFlags = 7;           // 8.5.3 (unused field 8.4.4 in the primary)
constexpr size_t kSystemId = 8;              // 8.4.5, 32 bytes
constexpr size_t kVolumeId = 40;             // 8.4.6, 32 bytes
constexpr size_t kSpaceSize = 80;            // 8.4.8 volume space size, both-byte order
constexpr size_t kEscapeSequences = 88;      // 8.5.6, 32 bytes (unused field 8.4.9 in the primary)
constexpr size_t kSetSize = 120;             // 8.4.10 volume set size, both-byte order
constexpr size_t kSequenceNumber = 124;      // 8.4.11 volume sequence number, both-byte order
constexpr size_t kBlockSize = 128;           // 8.4.12 logical block size, both-byte order
constexpr size_t kPathTableSize = 132;       // 8.4.13 path table size, both-byte order
constexpr size_t kPathTableL = 140;          // 8.4.14 location of type L path table
constexpr size_t kPathTableLOptional = 144;  // 8.4.15
constexpr size_t kPathTableM = 148;          // 8.4.16 location of type M path table
constexpr size_t kPathTableMOptional = 152;  // 8.4.17
constexpr size_t kRootRecord = 156;          // 8.4.18 directory record of the root, 34 bytes
constexpr size_t kVolumeSetId = 190;         // 8.4.19, then publisher, preparer, application,
                                             // copyright, abstract, bibliographic (8.4.20-8.4.26)
constexpr size_t kCreationDate = 813;        // 8.4.26.1 format, 17 bytes; then modification,
                                             // expiration, effective (8.4.27-8.4.30)
constexpr size_t kStructureVersion = 881;    // 8.4.31 file structure version
constexpr size_t kApplicationUse = 883;      // 8.4.33, 512 bytes
constexpr size_t kDateBytes = 17;
constexpr size_t kRootRecordBytes = 34;
constexpr size_t kApplicationUseBytes = 512;
// Volume descriptor types (8.1.1).
constexpr unsigned char kTypeBootRecord = 0;
constexpr unsigned char kTypePrimary = 1;
constexpr unsigned char kTypeSupplementary = 2;
constexpr unsigned char kTypeTerminator = 255;
constexpr char kStandardIdText[] = "CD001";
}  // namespace iso_vd

// ---- El Torito ----------------------------------------------------------------------

namespace torito_br {  // boot record volume descriptor (El Torito 2.0)
constexpr size_t kBootSystemId = 7;   // "EL TORITO SPECIFICATION", 32 bytes
constexpr size_t kBootId = 39;        // 32 bytes, unused
constexpr size_t kCatalogPointer = 71;  // absolute block of the boot catalogue, little-endian
}  // namespace torito_br

namespace torito_validation {  // validation entry (El Torito 2.1)
constexpr size_t kHeaderId = 0;   // 1
constexpr size_t kPlatformId = 1;
constexpr size_t kIdString = 4;   // 24 bytes
constexpr size_t kChecksum = 28;  // little-endian; the sixteen words sum to 0
constexpr size_t kKey55 = 30;
constexpr size_t kKeyAA = 31;
constexpr size_t kIdStringBytes = 24;
}  // namespace torito_validation

namespace torito_entry {  // initial/default entry (2.2) and section entry (2.4)
constexpr size_t kBootIndicator = 0;
constexpr size_t kMediaType = 1;       // bit 5: extension records follow (2.4)
constexpr size_t kLoadSegment = 2;     // little-endian
constexpr size_t kSystemType = 4;
constexpr size_t kSectorCount = 6;     // little-endian
constexpr size_t kLoadRba = 8;         // little-endian
constexpr size_t kSelectionType = 12;  // 2.4
constexpr size_t kSelection = 13;      // 19 bytes of selection criteria (2.4)
constexpr unsigned char kExtensionFollows = 0x20;
}  // namespace torito_entry

namespace torito_section {  // section header entry (El Torito 2.3)
constexpr size_t kIndicator = 0;   // 0x90, 0x91 for the last header
constexpr size_t kPlatformId = 1;
constexpr size_t kEntries = 2;     // little-endian
constexpr size_t kIdString = 4;    // 28 bytes
constexpr size_t kIdStringBytes = 28;
constexpr unsigned char kMore = 0x90;
constexpr unsigned char kLast = 0x91;
}  // namespace torito_section

namespace torito_extension {  // section entry extension (El Torito 2.5)
constexpr size_t kIndicator = 0;  // 0x44
constexpr size_t kFlags = 1;      // bit 5: another extension follows
constexpr size_t kSelection = 2;  // 30 bytes of further selection criteria
constexpr unsigned char kIndicatorValue = 0x44;
}  // namespace torito_extension

// ---- ECMA-167 (UDF) --------------------------------------------------------------------

namespace udf_tag {  // descriptor tag, ECMA-167 3/7.2
constexpr size_t kId = 0;         // 3/7.2.1 tag identifier
constexpr size_t kVersion = 2;    // 3/7.2.2 descriptor version
constexpr size_t kChecksum = 4;   // 3/7.2.3 tag checksum
constexpr size_t kSerial = 6;     // 3/7.2.5 tag serial number
constexpr size_t kCrc = 8;        // 3/7.2.6 descriptor CRC
constexpr size_t kCrcLength = 10; // 3/7.2.7 descriptor CRC length
constexpr size_t kLocation = 12;  // 3/7.2.8 tag location
constexpr size_t kBytes = 16;
}  // namespace udf_tag

namespace udf_vrs {  // volume structure descriptor, ECMA-167 2/9.1
constexpr size_t kType = 0;
constexpr size_t kId = 1;       // "BEA01", "NSR02", "TEA01"
constexpr size_t kVersion = 6;
}  // namespace udf_vrs

namespace udf_avdp {  // anchor volume descriptor pointer, ECMA-167 3/10.2
constexpr size_t kMainSequence = 16;     // extent_ad (3/7.1): length, location
constexpr size_t kReserveSequence = 24;
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_avdp

namespace udf_pvd {  // primary volume descriptor, ECMA-167 3/10.1
constexpr size_t kSequenceNumber = 16;    // 3/10.1.2
constexpr size_t kNumber = 20;            // 3/10.1.3
constexpr size_t kVolumeId = 24;          // 3/10.1.4, dstring of 32
constexpr size_t kVolumeSequence = 56;    // 3/10.1.5
constexpr size_t kMaxVolumeSequence = 58; // 3/10.1.6
constexpr size_t kInterchange = 60;       // 3/10.1.7
constexpr size_t kMaxInterchange = 62;    // 3/10.1.8
constexpr size_t kCharsetList = 64;       // 3/10.1.9
constexpr size_t kMaxCharsetList = 68;    // 3/10.1.10
constexpr size_t kVolumeSetId = 72;       // 3/10.1.11, dstring of 128
constexpr size_t kDescriptorCharset = 200;   // 3/10.1.12
constexpr size_t kExplanatoryCharset = 264;  // 3/10.1.13
constexpr size_t kRecordingTime = 376;    // 3/10.1.16
constexpr size_t kImplementation = 388;   // 3/10.1.17
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_pvd

namespace udf_iuvd {  // implementation use volume descriptor, ECMA-167 3/10.4 (UDF 2.2.7)
constexpr size_t kSequenceNumber = 16;
constexpr size_t kImplementationId = 20;   // "*UDF LV Info"
constexpr size_t kLviCharset = 52;         // implementation use: LVI charset
constexpr size_t kLogicalVolumeId = 116;   // dstring of 128
constexpr size_t kImplementation = 352;    // implementation id of the LV information
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_iuvd

namespace udf_pd {  // partition descriptor, ECMA-167 3/10.5
constexpr size_t kSequenceNumber = 16;
constexpr size_t kFlags = 20;         // 3/10.5.3
constexpr size_t kNumber = 22;        // 3/10.5.4
constexpr size_t kContents = 24;      // 3/10.5.5, "+NSR02"
constexpr size_t kAccessType = 184;   // 3/10.5.7
constexpr size_t kStart = 188;        // 3/10.5.8
constexpr size_t kLength = 192;       // 3/10.5.9
constexpr size_t kImplementation = 196;  // 3/10.5.10
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_pd

namespace udf_lvd {  // logical volume descriptor, ECMA-167 3/10.6
constexpr size_t kSequenceNumber = 16;
constexpr size_t kCharset = 20;           // 3/10.6.3
constexpr size_t kLogicalVolumeId = 84;   // 3/10.6.4, dstring of 128
constexpr size_t kBlockSize = 212;        // 3/10.6.5
constexpr size_t kDomain = 216;           // 3/10.6.6
constexpr size_t kFileSetLocation = 248;  // 3/10.6.7, long_ad (4/14.14.2)
constexpr size_t kMapTableLength = 264;   // 3/10.6.8
constexpr size_t kMapCount = 268;         // 3/10.6.9
constexpr size_t kImplementation = 272;   // 3/10.6.10
constexpr size_t kIntegrity = 432;        // 3/10.6.12, extent_ad
constexpr size_t kMaps = 440;             // 3/10.6.13
constexpr size_t kDescriptorBytes = 446;  // with one type 1 map
}  // namespace udf_lvd

namespace udf_map1 {  // type 1 partition map, ECMA-167 3/10.7.2
constexpr size_t kType = 0;
constexpr size_t kLength = 1;
constexpr size_t kVolumeSequence = 2;
constexpr size_t kPartition = 4;
constexpr size_t kBytes = 6;
}  // namespace udf_map1

namespace udf_usd {  // unallocated space descriptor, ECMA-167 3/10.8
constexpr size_t kSequenceNumber = 16;
constexpr size_t kExtentCount = 20;
constexpr size_t kDescriptorBytes = 24;
}  // namespace udf_usd

namespace udf_lvid {  // logical volume integrity descriptor, ECMA-167 3/10.10
constexpr size_t kRecordingTime = 16;      // 3/10.10.1
constexpr size_t kIntegrityType = 28;      // 3/10.10.2
constexpr size_t kNextExtent = 32;         // 3/10.10.3
constexpr size_t kNextUniqueId = 40;       // 3/10.10.4 contents use: UDF 3.2.1.1 next unique id
constexpr size_t kPartitionCount = 72;     // 3/10.10.5
constexpr size_t kImplUseLength = 76;      // 3/10.10.6
constexpr size_t kFreeSpaceTable = 80;     // 3/10.10.7
constexpr size_t kSizeTable = 84;          // 3/10.10.8 (one partition)
constexpr size_t kImplUse = 88;            // 3/10.10.9: UDF 2.2.6.4 implementation use
// Implementation use of the integrity descriptor (UDF 2.2.6.4), from kImplUse.
constexpr size_t kImplId = 0;
constexpr size_t kFiles = 32;
constexpr size_t kFolders = 36;
constexpr size_t kMinRead = 40;
constexpr size_t kMinWrite = 42;
constexpr size_t kMaxWrite = 44;
constexpr size_t kImplUseBytes = 46;
}  // namespace udf_lvid

namespace udf_td {  // terminating descriptor, ECMA-167 3/10.9
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_td

namespace udf_fsd {  // file set descriptor, ECMA-167 4/14.1
constexpr size_t kRecordingTime = 16;       // 4/14.1.2
constexpr size_t kInterchange = 28;         // 4/14.1.3
constexpr size_t kMaxInterchange = 30;      // 4/14.1.4
constexpr size_t kCharsetList = 32;         // 4/14.1.5
constexpr size_t kMaxCharsetList = 36;      // 4/14.1.6
constexpr size_t kFileSetNumber = 40;       // 4/14.1.7
constexpr size_t kFileSetDescNumber = 44;   // 4/14.1.8
constexpr size_t kLvIdCharset = 48;         // 4/14.1.9
constexpr size_t kLogicalVolumeId = 112;    // 4/14.1.10, dstring of 128
constexpr size_t kFileSetCharset = 240;     // 4/14.1.11
constexpr size_t kFileSetId = 304;          // 4/14.1.12, dstring of 32
constexpr size_t kCopyrightId = 336;        // 4/14.1.13, dstring of 32
constexpr size_t kAbstractId = 368;         // 4/14.1.14, dstring of 32
constexpr size_t kRootIcb = 400;            // 4/14.1.15, long_ad
constexpr size_t kDomain = 416;             // 4/14.1.16
constexpr size_t kDescriptorBytes = 512;
}  // namespace udf_fsd

namespace udf_long_ad {  // long allocation descriptor, ECMA-167 4/14.14.2
constexpr size_t kLength = 0;
constexpr size_t kBlock = 4;      // lb_addr (4/7.1): logical block number
constexpr size_t kPartition = 8;  //                  partition reference number
constexpr size_t kBytes = 16;
}  // namespace udf_long_ad

namespace udf_short_ad {  // short allocation descriptor, ECMA-167 4/14.14.1
constexpr size_t kLength = 0;
constexpr size_t kBlock = 4;
constexpr size_t kBytes = 8;
}  // namespace udf_short_ad

namespace udf_fid {  // file identifier descriptor, ECMA-167 4/14.4
constexpr size_t kVersion = 16;          // 4/14.4.2 file version number
constexpr size_t kCharacteristics = 18;  // 4/14.4.3
constexpr size_t kIdLength = 19;         // 4/14.4.4
constexpr size_t kIcb = 20;              // 4/14.4.5, long_ad
constexpr size_t kImplUseLength = 36;    // 4/14.4.6
constexpr size_t kId = 38;               // 4/14.4.8 (no implementation use)
// File characteristics (4/14.4.3).
constexpr unsigned char kHidden = 0x01;
constexpr unsigned char kDirectory = 0x02;
constexpr unsigned char kParent = 0x08;
}  // namespace udf_fid

namespace udf_fe {  // file entry, ECMA-167 4/14.9, with its ICB tag (4/14.6)
constexpr size_t kIcbStrategy = 20;      // 16 + 4/14.6.2 strategy type
constexpr size_t kIcbMaxEntries = 24;    // 16 + 4/14.6.4 maximum number of entries
constexpr size_t kIcbFileType = 27;      // 16 + 4/14.6.6 file type
constexpr size_t kIcbFlags = 34;         // 16 + 4/14.6.8 flags
constexpr size_t kUid = 36;              // 4/14.9.3
constexpr size_t kGid = 40;              // 4/14.9.4
constexpr size_t kPermissions = 44;      // 4/14.9.5
constexpr size_t kLinkCount = 48;        // 4/14.9.6
constexpr size_t kRecordFormat = 50;     // 4/14.9.7
constexpr size_t kInfoLength = 56;       // 4/14.9.10
constexpr size_t kBlocksRecorded = 64;   // 4/14.9.11
constexpr size_t kAccessTime = 72;       // 4/14.9.12
constexpr size_t kModificationTime = 84; // 4/14.9.13
constexpr size_t kAttributeTime = 96;    // 4/14.9.14
constexpr size_t kCheckpoint = 108;      // 4/14.9.15
constexpr size_t kExtAttrIcb = 112;      // 4/14.9.16
constexpr size_t kImplementation = 128;  // 4/14.9.17
constexpr size_t kUniqueId = 160;        // 4/14.9.18
constexpr size_t kExtAttrLength = 168;   // 4/14.9.19
constexpr size_t kAllocLength = 172;     // 4/14.9.20
constexpr size_t kExtAttrs = 176;        // 4/14.9.21
// ICB file types (4/14.6.6) and flags (4/14.6.8).
constexpr unsigned char kTypeDirectory = 4;
constexpr unsigned char kTypeFile = 5;
constexpr unsigned kFlagsShortAdArchiveContiguous = 0x0230;
}  // namespace udf_fe

namespace udf_eahd {  // extended attribute header descriptor, ECMA-167 4/14.10.1
constexpr size_t kImplAttrLocation = 16;
constexpr size_t kAppAttrLocation = 20;
constexpr size_t kBytes = 24;
}  // namespace udf_eahd

namespace udf_iuea {  // implementation use extended attribute, ECMA-167 4/14.10.8 (UDF 3.3.4.5)
constexpr size_t kType = 0;           // 2048
constexpr size_t kSubtype = 4;        // 1
constexpr size_t kLength = 8;         // attribute length
constexpr size_t kImplUseLength = 12;
constexpr size_t kImplId = 16;
constexpr size_t kImplUse = 48;       // header checksum (UDF 3.3.4.5.1), then the data
constexpr size_t kChecksumBytes = 48; // the checksum covers the bytes before kImplUse
constexpr unsigned kTypeImplementationUse = 2048;
}  // namespace udf_iuea
// clang-format on
