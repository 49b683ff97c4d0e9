// The ">>" and "<<" walk over a list of groups (or folders): step by step
// away from the selected entry until one has items, the end of the list is
// reached or Cancel is pressed, under the abortable busy window "Scanning".
#pragma once

#include <functional>

// Walks from `from` by `step` (+1 or -1) over `count` entries. `visit`
// selects and fills the entry at an index and answers whether it has items.
// Cancel is looked at after every step, with the waiting window messages
// dispatched first, so a click made while a step never had to wait (an
// empty group answers at once) still stops the walk. Returns the index
// reached; `from` when there is nowhere to go (then nothing is visited and
// no busy window is shown).
int WalkGroupList(int from, int step, int count, const std::function<bool(int)>& visit);
