# Writes a copy of the emulator's man page that names the program by its
# installed name:  cmake -DSOURCE=page.1 -DTARGET=out.1 -DNAME=program -P this
file(READ ${SOURCE} page)
string(REPLACE "-" "\\-" escaped "${NAME}")
string(TOUPPER "${escaped}" escaped_upper)
string(REPLACE "ACTIVATION\\-SERVICE\\-EMULATOR" "${escaped_upper}" page "${page}")
string(REPLACE "activation\\-service\\-emulator" "${escaped}" page "${page}")
string(REPLACE "activation-service-emulator" "${escaped}" page "${page}")
file(WRITE ${TARGET} "${page}")
