// A record laid out differently in the two builds, for the test that proves the layout check
// finds one: `long` is 8 bytes in the host build (LP64) and 4 in the image (LLP64).
#pragma once

struct PlantedRecord {
  long Count;
  unsigned int Flags;
};
