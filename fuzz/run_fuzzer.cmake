cmake_minimum_required(VERSION 3.25)
# Runs a fuzzer for SECONDS from a copy of its committed corpus. The seed is
# fixed so that a run in CI explores what the same command explores here.
file(REMOVE_RECURSE ${WORK})
file(COPY ${CORPUS}/ DESTINATION ${WORK})
execute_process(
  COMMAND ${FUZZER} -seed=1 -max_total_time=${SECONDS} -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failure (exit ${rc}); the input is saved in the current folder")
endif()
