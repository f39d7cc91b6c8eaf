# Manual pages for the command-line tools, made by help2man from each tool's
# --help, so that they never drift from what the tool says. Built where the
# tools run on the build machine.
find_program(ZELK_HELP2MAN help2man REQUIRED)

# zelk_man_page(TARGET "one-line summary"): TARGET.1, installed to section 1,
# with the sections that --help does not give (EXAMPLES, EXIT STATUS) from
# docs/man/TARGET.h2m.
function(zelk_man_page target summary)
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  set(include ${PROJECT_SOURCE_DIR}/docs/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ZELK_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${summary}
            --include=${include} --section=1 --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    COMMENT "Manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
