/*
 * Fills the tooltip's format string with a figure and a unit taken from the size helper or, when
 * hardly anything is left, from fixed texts.
 */
#include "ui/hover_text.h"

#include <disc/app_strings.h>
#include <disc/copy/size_text.h>

namespace ui {

namespace {

constexpr UINT kUnitKB = 162, kNothingFree = 223, kFreeTip = 233, kFreeTipLogging = 234;
constexpr uint64_t kNothingLeft = 2045;

}  // namespace

std::string FreeSpaceTip(uint64_t FreeBytes, bool Logging) {
  std::string figure, unit;
  if (FreeBytes <= kNothingLeft) {
    // This figure already carries its KB unit, which frees the unit slot for the "nothing free"
    // text.
    figure = disc::WithFigureAndUnit("0 %s. ", disc::AppString(kUnitKB), "");
    unit = disc::AppString(kNothingFree);
  } else {
    const disc::SizeWithUnit size = disc::SizeForUser(FreeBytes);
    figure = size.Figure;
    unit = disc::AppString(size.Unit);
  }
  return disc::WithFigureAndUnit(disc::AppString(Logging ? kFreeTipLogging : kFreeTip), figure, unit);
}

}  // namespace ui
