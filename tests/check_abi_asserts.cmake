# The header's layout checks stop a compile, in C99, C11 and C++ alike: the
# file compiles with a true claim and fails with a wrong one.
# Run as: cmake -DCC=... -DCXX=... "-DFLAGS=..." -DSOURCE=... -DINCLUDE=... -P this
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
foreach(language IN ITEMS "${CC};-x;c;-std=c99" "${CC};-x;c;-std=c11" "${CXX};-x;c++;-std=c++17")
  foreach(wrong IN ITEMS OFF ON)
    set(define)
    if(wrong)
      set(define -DZELK_WRONG_LAYOUT)
    endif()
    execute_process(COMMAND ${language} ${flags} -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
                            -I${INCLUDE} ${define} ${SOURCE}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    list(JOIN language " " shown)
    if(NOT wrong AND NOT status EQUAL 0)
      message(FATAL_ERROR "${shown}: a true layout claim does not compile:\n${output}")
    endif()
    if(wrong AND status EQUAL 0)
      message(FATAL_ERROR "${shown}: a wrong layout claim compiles")
    endif()
    if(wrong AND NOT output MATCHES "zelk_static_assert|AudioModuleRecord.object offset")
      message(FATAL_ERROR "${shown}: the wrong claim failed for another reason:\n${output}")
    endif()
  endforeach()
  message(STATUS "${shown}: checked")
endforeach()
