// Candidate outputs from the platform's video table.
#pragma once

// Frees the previous candidates, then makes one per connector type each child device entry
// allows, plus the integrated panel. Without an accepted table no candidate is made.
void MakeCandidates();
