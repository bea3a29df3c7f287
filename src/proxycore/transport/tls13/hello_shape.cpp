#include "proxycore/transport/tls13/hello_shape.h"

#include "base/token.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

using K = ExtensionKind;

// Chromium's default list of trust anchor identifiers (extension 0xca34),
// sent unchanged by every connection.
constexpr std::string_view kChromeTrustAnchors =
    "00b80582df1302010582df1302060582df13020d0582df13020e0582df13020f0582df1302120582df1302130582df13021408839a648c9b2d"
    "010708839a648c9b2d010808839a648c9b2d010908839a648c9b2d010a08839a648c9b2d010b08839a648c9b2d010c08839a648c9b2d010d08"
    "839a648c9b2d011208839a648c9b2d011304d679090104d679090404d679090504d679090604d679090704d679090804d679090a04d679090b"
    "04d679090c04d679090d04d679090f";

const HelloShape kChrome{
    .name = "chrome",
    .shuffle_extensions = true,
    .cipher_suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0xc013, 0xc014,
                      0x009c, 0x009d, 0x002f, 0x0035},
    .groups = {kGrease, 0x001d, 0x0017, 0x0018},
    .key_share_groups = {kGrease, 0x001d},
    // With ML-DSA (0x0904-0x0906) first: a server that signs with it fails
    // the handshake cleanly, as no certificate authority issues such
    // certificates yet.
    .signature_algorithms = {kGrease, 0x0904, 0x0905, 0x0906, 0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806,
                             0x0601},
    .versions = {kGrease, 0x0304, 0x0303},
    .alpn = {"h2", "http/1.1"},
    .certificate_compression = {0x0002},
    .ech_payload_sizes = {144, 176, 208, 240},
    .extensions = {{K::kGreaseFirst},
                   {K::kFixed, 0xca34, kChromeTrustAnchors},
                   {K::kFixed, 0x0005, "0100000000"},
                   {K::kSignatureAlgorithms, 0x000d},
                   {K::kKeyShare, 0x0033},
                   {K::kSupportedVersions, 0x002b},
                   {K::kFixed, 0x44cd, "0003026832"},
                   {K::kAlpn, 0x0010},
                   {K::kFixed, 0x002d, "0101"},
                   {K::kFixed, 0x0012, ""},
                   {K::kFixed, 0x000b, "0100"},
                   {K::kFixed, 0xff01, "00"},
                   {K::kServerName, 0x0000},
                   {K::kFixed, 0x0017, ""},
                   {K::kEchGrease, 0xfe0d},
                   {K::kFixed, 0x0023, ""},
                   {K::kCompressCertificate, 0x001b},
                   {K::kSupportedGroups, 0x000a},
                   {K::kGreaseLast}},
};

HelloShape Renamed(HelloShape shape, std::string_view name) {
  shape.name = name;
  return shape;
}

// Edge is built on Chromium and sends Chrome's hello.
const HelloShape kEdge = Renamed(kChrome, "edge");

const HelloShape kFirefox{
    .name = "firefox",
    .cipher_suites = {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c, 0xc030, 0xc00a, 0xc013, 0xc014,
                      0x009c, 0x009d, 0x002f, 0x0035},
    .groups = {0x001d, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101},
    .key_share_groups = {0x001d, 0x0017},
    .signature_algorithms = {0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0203, 0x0201},
    .versions = {0x0304, 0x0303},
    .alpn = {"h2", "http/1.1"},
    .certificate_compression = {0x0001, 0x0002, 0x0003},
    .ech_payload_sizes = {239},
    .extensions = {{K::kServerName, 0x0000},
                   {K::kFixed, 0x0017, ""},
                   {K::kFixed, 0xff01, "00"},
                   {K::kSupportedGroups, 0x000a},
                   {K::kFixed, 0x000b, "0100"},
                   {K::kFixed, 0x0023, ""},
                   {K::kAlpn, 0x0010},
                   {K::kFixed, 0x0005, "0100000000"},
                   {K::kFixed, 0x0022, "00080403050306030203"},
                   {K::kFixed, 0x0012, ""},
                   {K::kKeyShare, 0x0033},
                   {K::kSupportedVersions, 0x002b},
                   {K::kSignatureAlgorithms, 0x000d},
                   {K::kFixed, 0x002d, "0101"},
                   {K::kFixed, 0x001c, "4001"},
                   {K::kCompressCertificate, 0x001b},
                   {K::kEchGrease, 0xfe0d}},
};

// Safari 18 on macOS; iOS 18 sends the same hello.
const HelloShape kSafari{
    .name = "safari",
    .cipher_suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
                      0xc009,  0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a},
    .groups = {kGrease, 0x001d, 0x0017, 0x0018, 0x0019},
    .key_share_groups = {kGrease, 0x001d},
    .signature_algorithms = {0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201},
    .versions = {kGrease, 0x0304, 0x0303, 0x0302, 0x0301},
    .alpn = {"h2", "http/1.1"},
    .certificate_compression = {0x0001},
    .extensions = {{K::kGreaseFirst},
                   {K::kServerName, 0x0000},
                   {K::kFixed, 0x0017, ""},
                   {K::kFixed, 0xff01, "00"},
                   {K::kSupportedGroups, 0x000a},
                   {K::kFixed, 0x000b, "0100"},
                   {K::kAlpn, 0x0010},
                   {K::kFixed, 0x0005, "0100000000"},
                   {K::kSignatureAlgorithms, 0x000d},
                   {K::kFixed, 0x0012, ""},
                   {K::kKeyShare, 0x0033},
                   {K::kFixed, 0x002d, "0101"},
                   {K::kSupportedVersions, 0x002b},
                   {K::kCompressCertificate, 0x001b},
                   {K::kGreaseLast},
                   {K::kPadding, 0x0015}},
};

const HelloShape kIos = Renamed(kSafari, "ios");

const HelloShape* const kShapes[] = {&kChrome, &kEdge, &kFirefox, &kSafari, &kIos};

}  // namespace

bool IsGrease(uint16_t value) { return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff); }

bool IsKnownFingerprint(std::string_view name) { return PickHelloShape(name) != nullptr; }

const HelloShape* PickHelloShape(std::string_view name) {
  if (name == "random") {
    return kShapes[RandomBelow(std::size(kShapes))];
  }
  for (const HelloShape* shape : kShapes) {
    if (shape->name == name) return shape;
  }
  return nullptr;
}

}  // namespace pellora::proxycore::transport::tls13
