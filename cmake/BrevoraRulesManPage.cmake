# Writes the man page brevora-rules(5) from docs/rule-file.md, so that the
# page and the document never differ:
#   cmake -DLOWDOWN=lowdown -DSOURCE=rule-file.md -DTARGET=brevora-rules.5 -P this
execute_process(COMMAND ${LOWDOWN} -Tman ${SOURCE}
  OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lowdown could not turn ${SOURCE} into a man page")
endif()
file(WRITE ${TARGET} [=[.TH BREVORA\-RULES 5 "2026" "Brevora" "File Formats"
.SH NAME
brevora\-rules \- the rule file and the manager file of the e\-mail activation relay
.SH DESCRIPTION
This page is docs/rule\-file.md of the Brevora sources, also installed in
/usr/share/doc/brevora/.
]=] "${body}" [=[.SH SEE ALSO
.BR brevora (1),
.BR brevora\-config (1)
]=])
