# Writes a resource script holding one program icon: the image as raw RT_ICON
# data (id 1) and its directory MAINICON. The icon generators of the programs
# compute the pixels; this file lays them out.
#
#   qv_write_icon_rc(OUT SIZE BITS COLOURS PALETTE XOR AND PROLOGUE)
#
# SIZE: width and height in pixels; BITS: bits per pixel; COLOURS: palette
# entries; PALETTE, XOR, AND: names of lists of bytes (RGBQUADs, the colour
# rows bottom-up, the mask rows); PROLOGUE: text written first.

# Little-endian bytes of a value.
function(qv_le value count out)
  set(bytes "")
  foreach(i RANGE 1 ${count})
    math(EXPR byte "${value} & 255")
    math(EXPR value "${value} >> 8")
    list(APPEND bytes ${byte})
  endforeach()
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

# Raw resource data is written as 16-bit little-endian words.
function(qv_words list out)
  set(text "")
  list(LENGTH list len)
  math(EXPR last "${len} - 2")
  set(col 0)
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET list ${i} lo)
    list(GET list ${j} hi)
    math(EXPR w "${lo} + 256 * ${hi}" OUTPUT_FORMAT HEXADECIMAL)
    if(i EQUAL last)
      string(APPEND text "${w}")
    else()
      string(APPEND text "${w},")
    endif()
    math(EXPR col "${col} + 1")
    if(col EQUAL 12)
      string(APPEND text "\n")
      set(col 0)
    else()
      string(APPEND text " ")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(qv_write_icon_rc out size bits colours palette_var xor_var and_var prologue)
  # BITMAPINFOHEADER; the height counts the colour and the mask rows.
  list(LENGTH ${xor_var} xorbytes)
  list(LENGTH ${and_var} andbytes)
  math(EXPR imagesize "${xorbytes} + ${andbytes}")
  math(EXPR height "2 * ${size}")
  set(icon "")
  foreach(field "40 4" "${size} 4" "${height} 4" "1 2" "${bits} 2" "0 4" "${imagesize} 4"
                "0 4" "0 4" "${colours} 4" "0 4")
    separate_arguments(field)
    qv_le(${field} bytes)
    list(APPEND icon ${bytes})
  endforeach()
  list(APPEND icon ${${palette_var}} ${${xor_var}} ${${and_var}})
  list(LENGTH icon iconsize)

  # The icon directory: one image, resource id 1. A colour count of 256 or
  # more is written as 0.
  set(count ${colours})
  if(count GREATER 255)
    set(count 0)
  endif()
  set(group 0 0 1 0 1 0 ${size} ${size} ${count} 0 1 0 ${bits} 0)
  qv_le(${iconsize} 4 bytes)
  list(APPEND group ${bytes} 1 0)

  qv_words("${icon}" icontext)
  qv_words("${group}" grouptext)
  file(WRITE ${out} "${prologue}1 3\n{\n${icontext}\n}\n\nMAINICON 14\n{\n${grouptext}\n}\n")
endfunction()
