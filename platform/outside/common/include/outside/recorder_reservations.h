// Reservations of a recorder through its maker's reservation driver, which recording programs
// take to keep each other out of a drive while they write.
#pragma once
#include <string>

namespace outside {

// Whether a program holds the letter's recorder through the reservation driver, with the
// holder's name as the driver tells it. False when the driver is not installed or does not
// answer.
bool ReservedThroughRecorderDriver(char Letter, std::string* Holder);

}  // namespace outside
