# New inputs go to a work folder of the build, never into the seeds.
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${TARGET}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -artifact_prefix=${WORK}/ "${WORK}" "${SEEDS}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} found a failing input; see ${WORK}/crash-*")
endif()
