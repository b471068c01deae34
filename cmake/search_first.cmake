# Which of the engine's libraries should come first in a process's library search order.
#
# The dynamic loader binds every symbol a library refers to by walking the process's libraries
# in search order until one defines it; a library's references to its own exported symbols
# are bound that way too. A library deep in WebKit's dependency tree that refers to tens of
# thousands of its own symbols (Debian's build has a speech-synthesis voice like that) has each
# of them walk past well over a hundred libraries first: about a quarter of every WebKit
# process's start. Searched first, each is found at once.
#
# The count comes from the loader itself: `library` is loaded into a program that does nothing,
# and the loader's own record of its bindings is read. Only a library binding at least
# `threshold` of its own symbols is named: below that, the order makes no difference worth a
# change in how the program is linked.
function(lumivane_search_first out library threshold)
  set(${out} "" PARENT_SCOPE)
  find_program(LUMIVANE_TRUE_PROGRAM true)
  if(NOT LUMIVANE_TRUE_PROGRAM)
    return()
  endif()
  # Each line reads "<pid>: binding file <from> [0] to <to> [0]: normal symbol ...".
  execute_process(
    COMMAND sh -c "LD_DEBUG=bindings LD_PRELOAD=\"$1\" \"$2\" 2>&1 >/dev/null | awk '$3 == \"file\" && $4 == $7 { n[$4]++ } END { for (f in n) print n[f], f }' | sort -rn | head -1"
            sh ${library} ${LUMIVANE_TRUE_PROGRAM}
    OUTPUT_VARIABLE top
    RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT top MATCHES "^([0-9]+) (.+)$")
    return()
  endif()
  if(CMAKE_MATCH_1 LESS threshold)
    return()
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
