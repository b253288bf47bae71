/*
 * Keeps a caller's SELECT commands as steps so that they can be sent again in order. A master-file
 * select restarts the list; child-DF and EF-of-current-DF selects are appended, and a later select
 * replaces a trailing EF step. Any other form, or a full list, marks the selection not followed
 * until the master file is selected again.
 */
#include "platform/cardcmd/selection.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "skf/card/commands.h"

namespace {

constexpr std::uint8_t kByMasterFile = 0x00;
constexpr std::uint8_t kChildDf = 0x01;
constexpr std::uint8_t kEfOfCurrentDf = 0x02;
constexpr std::uint8_t kMasterFileId[] = {0x3F, 0x00};

}  // namespace

Selection MasterFile() {
  // The default count is kNotFollowed, but the master-file select below resets it to 0 and stores
  // one step, giving count 1.
  Selection selection;
  AddSelect(selection, kByMasterFile, 0, {});
  return selection;
}

bool SelectsMasterFile(std::uint8_t p1, std::span<const std::uint8_t> data) {
  return p1 == kByMasterFile &&
         (data.empty() ||
          std::equal(data.begin(), data.end(), std::begin(kMasterFileId), std::end(kMasterFileId)));
}

void AddSelect(Selection &selection, std::uint8_t p1, std::uint8_t p2,
               std::span<const std::uint8_t> data) {
  // Checked first, so that even a kLost selection restarts here.
  if (SelectsMasterFile(p1, data)) {
    selection.count = 0;
  } else if (p1 != kChildDf && p1 != kEfOfCurrentDf && selection.count >= 0) {
    selection.count = kNotFollowed;  // a form whose effect is not followed here
  }
  if (selection.count < 0) return;
  // An EF's DF stays current: a later EF replaces it, a child DF is that DF's.
  if (selection.count > 0 && selection.steps[selection.count - 1].p1 == kEfOfCurrentDf) {
    --selection.count;
  }
  if (selection.count == kMaxSelectSteps || data.size() > kMaxSelectData) {
    selection.count = kNotFollowed;
    return;
  }
  SelectStep &step = selection.steps[selection.count++];
  step = {p1, p2, static_cast<std::uint8_t>(data.size()), {}};
  if (!data.empty()) std::memcpy(step.data, data.data(), data.size());
}

int Reselect(DEVHANDLE device, const Selection &selection, std::uint16_t *sw) {
  // A count of 0 or below sends nothing and returns 0; *sw is written only when a step is refused.
  for (int i = 0; i < selection.count; ++i) {
    const SelectStep &step = selection.steps[i];
    std::uint16_t status = 0;
    const int result = QX_Select(device, step.p1, step.p2, {step.data, step.lc}, &status);
    if (result < 0) return result;
    if (status != kSwOk) {
      *sw = status;
      return 1;
    }
  }
  return 0;
}
