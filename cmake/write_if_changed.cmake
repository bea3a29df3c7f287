# pellora_write_if_changed(<path> <text>): writes `text` to `path` only when
# it differs, so that an unchanged generated source rebuilds nothing.
function(pellora_write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
