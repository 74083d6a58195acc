// The options that come before the path: each "--name VALUE" or
// "--name=VALUE", or a bare "--name" for those that take no value.
#pragma once

#include <string>

#include "sweep/run_state.h"

// Takes the options off the front of `text`, up to the first word that is
// not one (an unknown "--word" stays, to be read as a path as it always
// was). False with `error` ("Invalid ... passed: ...") on a missing or bad
// value, or an option given twice (but --exclude).
bool TakeOptions(std::string& text, SweepOptions& options, std::string& error);
// The options' names, as a list for a message: "--exclude, --keep-newest, ...".
std::string OptionNames();
// The name of each value of --age-by.
const char* AgeByName(AgeBy ageBy);
