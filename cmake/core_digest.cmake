# Writes the source that pins the proxy core's SHA-256 into a desktop
# program. Run as: cmake -DCORE=<core executable> -DOUT=<source> -P core_digest.cmake
file(SHA256 "${CORE}" digest)
set(text "// Generated at build time from ${CORE}.\n#include \"desktop/core_digest.h\"\n\nnamespace pellora::desktop {\n\nstd::string_view coreSHA256() { return \"${digest}\"; }\n\n}  // namespace pellora::desktop\n")
# Rewritten only when the digest changes, so an unchanged core relinks nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
