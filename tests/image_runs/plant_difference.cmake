# cmake -DIN=SOURCE -DOUT=COPY -DFROM=TEXT -DTO=TEXT -P plant_difference.cmake
# Writes a copy of SOURCE with the one occurrence of FROM replaced by TO, and stops when FROM does
# not occur exactly once: a planted difference that changed nothing would prove nothing.
file(READ "${IN}" text)
string(FIND "${text}" "${FROM}" first)
string(FIND "${text}" "${FROM}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "plant_difference: '${FROM}' does not occur exactly once in ${IN}")
endif()
string(REPLACE "${FROM}" "${TO}" text "${text}")
file(WRITE "${OUT}" "${text}")
