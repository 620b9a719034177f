# quorl_export_only(<target> <exports.txt>)
#
# Links the shared library or module <target> with a linker version script
# made from <exports.txt> (one C name per line; blank lines and # comments
# ignored), so that it exports exactly those names. It also refuses undefined
# symbols at link time and keeps the archives it links in (the core, the
# streaming layer) from exporting anything of their own. The symbol-table
# tests (tests/check_exports.cmake) read the same list.
function(quorl_export_only target exports)
  file(STRINGS ${exports} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      list(APPEND names ${line})
    endif()
  endforeach()
  list(JOIN names ";\n    " joined)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${map} "{\n  global:\n    ${joined};\n  local: *;\n};\n")
  # A changed list rewrites the script and relinks.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined
                      -Wl,--exclude-libs,ALL)
endfunction()
