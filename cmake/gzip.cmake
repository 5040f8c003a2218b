# SPDX-License-Identifier: MIT
# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: gzip -9 without the name and
# time stamp of the input in the header, so the same input gives the same
# bytes.
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${OUT})
    message(FATAL_ERROR "gzip ${IN} failed: ${status}")
endif()
