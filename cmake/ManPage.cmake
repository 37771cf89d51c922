# Writes the manual page vornelle.1 from the program's --help text and the "Settings" section of
# README.md, so that the page never tells another story than the program and its README.
#
#   cmake -DPROGRAM=path/to/vornelle -DREADME=README.md -DVERSION=1.1 -DOUTPUT=vornelle.1
#         -P cmake/ManPage.cmake
#
# The --help text is read as the program prints it: "Usage:" lines (more usage lines are
# indented), a description, then options, each "  --name ARG   what it does" with continuation
# lines indented further. The README section is Markdown: paragraphs and one table whose rows
# become a list of keys.
#
# CMake lists split on ";" and give brackets a meaning of their own, so those characters are
# swapped for control characters while lines are handled as list items, and put back on output.

cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM README VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: -D${var}=... is required")
  endif()
endforeach()

string(ASCII 1 kSemicolon)
string(ASCII 2 kOpenBracket)
string(ASCII 3 kCloseBracket)
string(ASCII 192 kUtf8LeadFirst)
string(ASCII 255 kUtf8LeadLast)
string(ASCII 128 kUtf8TailFirst)
string(ASCII 191 kUtf8TailLast)

# Text -> list of lines, with the characters that lists would mangle set aside.
function(split_lines text out)
  string(REPLACE ";" "${kSemicolon}" text "${text}")
  string(REPLACE "[" "${kOpenBracket}" text "${text}")
  string(REPLACE "]" "${kCloseBracket}" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restore_set_aside text out)
  string(REPLACE "${kSemicolon}" ";" text "${text}")
  string(REPLACE "${kOpenBracket}" "[" text "${text}")
  string(REPLACE "${kCloseBracket}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Characters outside ASCII: the common ones get troff's own names, which also render on an ASCII
# terminal; any other becomes \[uXXXX].
function(escape_non_ascii text out)
  string(REGEX MATCHALL "[${kUtf8LeadFirst}-${kUtf8LeadLast}][${kUtf8TailFirst}-${kUtf8TailLast}]*"
         sequences "${text}")
  list(REMOVE_DUPLICATES sequences)
  foreach(sequence IN LISTS sequences)
    string(HEX "${sequence}" hex)
    string(LENGTH "${hex}" hexLength)
    if(hexLength EQUAL 4)
      math(EXPR code "((0x${hex} >> 8) & 0x1F) << 6 | (0x${hex} & 0x3F)")
    elseif(hexLength EQUAL 6)
      math(EXPR code
           "((0x${hex} >> 16) & 0x0F) << 12 | ((0x${hex} >> 8) & 0x3F) << 6 | (0x${hex} & 0x3F)")
    elseif(hexLength EQUAL 8)
      math(EXPR code "((0x${hex} >> 24) & 0x07) << 18 | ((0x${hex} >> 16) & 0x3F) << 12 \
| ((0x${hex} >> 8) & 0x3F) << 6 | (0x${hex} & 0x3F)")
    else()
      message(FATAL_ERROR "ManPage.cmake: text that is not UTF-8 (bytes ${hex})")
    endif()
    math(EXPR code "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${code}" 2 -1 code)
    string(TOUPPER "${code}" code)
    string(LENGTH "${code}" codeLength)
    while(codeLength LESS 4)
      string(PREPEND code "0")
      math(EXPR codeLength "${codeLength} + 1")
    endwhile()
    set(named_00A9 "\\(co")
    set(named_00AE "\\(rg")
    set(named_00D7 "\\(mu")
    set(named_2013 "\\(en")
    set(named_2014 "\\(em")
    set(named_2018 "\\(oq")
    set(named_2019 "\\(cq")
    set(named_201C "\\(lq")
    set(named_201D "\\(rq")
    set(named_2026 "...")
    set(named_2192 "\\(->")
    set(named_25B8 ">")
    if(DEFINED named_${code})
      set(replacement "${named_${code}}")
    else()
      set(replacement "\\[u${code}]")
    endif()
    string(REPLACE "${sequence}" "${replacement}" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Hyphens in names (options, keys, addresses) are minus signs, so that they can be searched and
# copied; in running text they stay hyphens.
function(escape_literal text out)
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One line of running text -> troff. Markdown `code` and **strong** become bold, [text](url)
# becomes "text <url>".
function(troff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  set(result "")
  while(text MATCHES "^([^`]*)`([^`]*)`(.*)$")
    escape_literal("${CMAKE_MATCH_2}" code)
    # \% keeps names and addresses from being hyphenated at the end of a line.
    string(APPEND result "${CMAKE_MATCH_1}\\fB\\%${code}\\fR")
    set(text "${CMAKE_MATCH_3}")
  endwhile()
  string(APPEND result "${text}")
  # Options named in running text ("with --screenshot") are set like the option list sets them.
  set(rest "${result}")
  set(result "")
  while(rest MATCHES "^(.*[ (]|)(--[a-z][a-z0-9-]*)(.*)$")
    escape_literal("${CMAKE_MATCH_2}" option)
    set(result "\\fB${option}\\fR${CMAKE_MATCH_3}${result}")
    set(rest "${CMAKE_MATCH_1}")
  endwhile()
  set(result "${rest}${result}")
  string(REGEX REPLACE "\\*\\*([^*]+)\\*\\*" "\\\\fB\\1\\\\fR" result "${result}")
  string(REGEX REPLACE "${kOpenBracket}([^${kCloseBracket}]*)${kCloseBracket}\\(([^)]*)\\)"
         "\\1 <\\2>" result "${result}")
  escape_non_ascii("${result}" result)
  string(STRIP "${result}" result)
  # A line that starts with a dot or a quote would be read as a request.
  if(result MATCHES "^[.']")
    string(PREPEND result "\\&")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A word of a usage line or an option name: options bold, placeholders (BOOK, FILE.png, N)
# italic, brackets and the rest as they are.
function(troff_synopsis_word word out)
  set(open "")
  set(close "")
  if(word MATCHES "^(${kOpenBracket}*)(.*[^${kCloseBracket}])(${kCloseBracket}*)$")
    set(open "${CMAKE_MATCH_1}")
    set(core "${CMAKE_MATCH_2}")
    set(close "${CMAKE_MATCH_3}")
  else()
    set(core "${word}")
  endif()
  string(REPLACE "\\" "\\e" core "${core}")
  if(core MATCHES "^-" OR core STREQUAL "vornelle")
    escape_literal("${core}" core)
    set(core "\\fB${core}\\fR")
  elseif(core MATCHES "^[A-Z][A-Z0-9_]*([.][A-Za-z0-9]+)?$")
    set(core "\\fI${core}\\fR")
  endif()
  set(${out} "${open}${core}${close}" PARENT_SCOPE)
endfunction()

function(troff_synopsis line out)
  string(STRIP "${line}" line)
  string(REGEX REPLACE " +" ";" words "${line}")
  set(result "")
  foreach(word IN LISTS words)
    troff_synopsis_word("${word}" word)
    list(APPEND result "${word}")
  endforeach()
  list(JOIN result " " result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# --- The --help text ---------------------------------------------------------------------------

# In a sanitizer build, memory the Qt libraries keep until exit must not fail the build here.
if(DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
execute_process(
  COMMAND "${PROGRAM}" --help
  OUTPUT_VARIABLE help
  ERROR_VARIABLE helpErrors
  RESULT_VARIABLE helpResult)
if(NOT helpResult EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "ManPage.cmake: '${PROGRAM} --help' failed (${helpResult}): ${helpErrors}")
endif()
split_lines("${help}" helpLines)

set(synopsis "")
set(description "")
set(options "")
set(section usage)
set(haveOption FALSE)
foreach(line IN LISTS helpLines)
  if(section STREQUAL "usage")
    if(line MATCHES "^Usage: *(.*)$")
      troff_synopsis("${CMAKE_MATCH_1}" words)
      string(APPEND synopsis "${words}\n")
      continue()
    elseif(line MATCHES "^ +vornelle( |$)")
      troff_synopsis("${line}" words)
      string(APPEND synopsis "${words}\n")
      continue()
    endif()
    set(section description)
  endif()
  if(line MATCHES "^  +(-[^ ]*( [A-Za-z][^ ]*)?)  +(.*)$")
    # "  --page N             with --screenshot: ..." starts an option.
    set(section options)
    troff_synopsis("${CMAKE_MATCH_1}" name)
    troff_text("${CMAKE_MATCH_3}" text)
    string(APPEND options ".TP\n${name}\n${text}\n")
    set(haveOption TRUE)
  elseif(section STREQUAL "options" AND line MATCHES "^   +([^ ].*)$")
    troff_text("${CMAKE_MATCH_1}" text)
    string(APPEND options "${text}\n")
  elseif(line MATCHES "^ *$")
    if(section STREQUAL "description" AND NOT description MATCHES "(^|\n)$")
      string(APPEND description ".PP\n")
    endif()
  elseif(section STREQUAL "description")
    troff_text("${line}" text)
    string(APPEND description "${text}\n")
  else()
    # Text between options (a heading or a note): a paragraph of its own.
    troff_text("${line}" text)
    string(APPEND options ".PP\n${text}\n")
  endif()
endforeach()
if(synopsis STREQUAL "" OR NOT haveOption)
  message(FATAL_ERROR "ManPage.cmake: '${PROGRAM} --help' printed no usage line or no options")
endif()
string(REGEX REPLACE "\\.PP\n$" "" description "${description}")

# --- README.md ---------------------------------------------------------------------------------

file(READ "${README}" readme)
split_lines("${readme}" readmeLines)

# The paragraph that introduces the program ("Vornelle is ...") joins the description.
set(introduction "")
set(inIntroduction FALSE)
foreach(line IN LISTS readmeLines)
  if(NOT inIntroduction AND line MATCHES "^Vornelle is ")
    set(inIntroduction TRUE)
  endif()
  if(inIntroduction)
    if(line MATCHES "^ *$")
      break()
    endif()
    troff_text("${line}" text)
    string(APPEND introduction "${text}\n")
  endif()
endforeach()

# The "## Settings" section up to the next heading.
set(settings "")
set(inSettings FALSE)
set(inTable FALSE)
set(paragraphOpen FALSE)
set(haveTable FALSE)
foreach(line IN LISTS readmeLines)
  if(line MATCHES "^##+ ")
    if(inSettings)
      break()
    endif()
    if(line MATCHES "^## +Settings *$")
      set(inSettings TRUE)
    endif()
    continue()
  endif()
  if(NOT inSettings)
    continue()
  endif()
  if(line MATCHES "^ *\\|")
    string(REPLACE "\\|" "${kSemicolon}pipe${kSemicolon}" row "${line}")
    string(REGEX REPLACE "^ *\\|(.*)\\| *$" "\\1" row "${row}")
    string(REPLACE "|" ";" cells "${row}")
    if(NOT inTable)
      set(inTable TRUE) # the header row names the columns: key, meaning, default
      set(paragraphOpen FALSE)
      continue()
    endif()
    if(row MATCHES "^[ :|-]+$")
      continue() # the line under the header
    endif()
    list(LENGTH cells cellCount)
    if(cellCount LESS 2)
      message(FATAL_ERROR "ManPage.cmake: a settings row without a meaning: ${line}")
    endif()
    set(troffCells "")
    foreach(cell IN LISTS cells)
      string(REPLACE "${kSemicolon}pipe${kSemicolon}" "|" cell "${cell}")
      troff_text("${cell}" cell)
      list(APPEND troffCells "${cell}")
    endforeach()
    list(GET troffCells 0 key)
    list(GET troffCells 1 meaning)
    string(APPEND settings ".TP\n${key}\n${meaning}.\n")
    if(cellCount GREATER 2)
      list(GET troffCells 2 default)
      if(NOT default STREQUAL "")
        string(APPEND settings ".br\nDefault: ${default}\n")
      endif()
    endif()
    set(haveTable TRUE)
    continue()
  endif()
  if(line MATCHES "^ *$")
    set(paragraphOpen FALSE)
    continue()
  endif()
  if(inTable)
    set(inTable FALSE)
  endif()
  if(NOT paragraphOpen)
    string(APPEND settings ".PP\n")
    set(paragraphOpen TRUE)
  endif()
  troff_text("${line}" text)
  string(APPEND settings "${text}\n")
endforeach()
if(NOT haveTable)
  message(FATAL_ERROR "ManPage.cmake: ${README} has no table in its \"## Settings\" section")
endif()
string(REGEX REPLACE "^\\.PP\n" "" settings "${settings}")

# --- The page ----------------------------------------------------------------------------------

# SOURCE_DATE_EPOCH, when set, fixes the date (reproducible packages).
string(TIMESTAMP date "%Y-%m-%d" UTC)

set(page "")
string(APPEND page
  ".\\\" Made by cmake/ManPage.cmake from 'vornelle --help' and README.md: edit those instead.\n"
  ".TH VORNELLE 1 \"${date}\" \"Vornelle ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n"
  "vornelle \\- EPUB e\\-book reader\n"
  ".SH SYNOPSIS\n"
  ".nf\n"
  "${synopsis}"
  ".fi\n"
  ".SH DESCRIPTION\n"
  "${description}")
if(NOT introduction STREQUAL "")
  string(APPEND page ".PP\n${introduction}")
endif()
string(APPEND page
  ".SH OPTIONS\n"
  "${options}"
  ".SH FILES\n"
  ".TP\n"
  ".I ~/.config/Vornelle/Vornelle.conf\n"
  "The settings (see \\fBSETTINGS\\fR); in \\fI$XDG_CONFIG_HOME/Vornelle/\\fR when that is set.\n"
  ".TP\n"
  ".I ~/.cache/Vornelle/\n"
  "Counted page tables, so that a book opens with its page count at once the next time;\n"
  "in \\fI$XDG_CACHE_HOME/Vornelle/\\fR when that is set.\n"
  ".SH SETTINGS\n"
  "${settings}"
  ".SH SEE ALSO\n"
  "The Vornelle home page:\n"
  ".UR https://vornelle.example/\n"
  ".UE\n")
restore_set_aside("${page}" page)

# Written beside the target and moved into place: a failure never leaves half a page behind.
file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
