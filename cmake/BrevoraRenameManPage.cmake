# Writes a copy of a tool's man page that names the program by its installed
# name:  cmake -DSOURCE=page.1 -DTARGET=out.1 -DNAME=program [-DFROM=built-name] -P this
# (FROM is the name the page uses, activation-service-emulator unless given).
if(NOT FROM)
  set(FROM activation-service-emulator)
endif()
file(READ ${SOURCE} page)
string(REPLACE "-" "\\-" escaped "${NAME}")
string(TOUPPER "${escaped}" escaped_upper)
string(REPLACE "-" "\\-" from_escaped "${FROM}")
string(TOUPPER "${from_escaped}" from_upper)
string(REPLACE "${from_upper}" "${escaped_upper}" page "${page}")
string(REPLACE "${from_escaped}" "${escaped}" page "${page}")
string(REPLACE "${FROM}" "${escaped}" page "${page}")
file(WRITE ${TARGET} "${page}")
