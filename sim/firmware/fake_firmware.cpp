// The fake firmware: its implementation arrives with the firmware work.
