# Makes the first-run wizard's template from the configuration template of
# the main program, so that the two never drift: the same text, with the
# pictures entry's placeholder left bare, since the wizard quotes the folder
# itself. Run as cmake -DIN=wizard.xml -DOUT=configurationo.xml -P this file.
file(READ "${IN}" text)
string(REPLACE "\"[pictures-folder]\"" "[pictures-folder]" text "${text}")
file(WRITE "${OUT}.part" "${text}")
file(RENAME "${OUT}.part" "${OUT}")
