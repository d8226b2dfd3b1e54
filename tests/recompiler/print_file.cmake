# Prints the file REPORT, so that a test can match its text.
file(READ ${REPORT} text)
message("${text}")
