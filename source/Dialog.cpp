/*
 * Turns the form's events into calls on the host and the commands, without any toolkit code. The
 * platform's form passes a handler to Dispatch, which runs it and shows a standard exception in
 * the error box. Both buttons take one path: pick the archive, pick the folder, hide, run, close.
 * The choices stay in the object between clicks.
 */
#include "Dialog.h"

#include <algorithm>

#include "Platform.h"

namespace Dialog {

std::string CreditCaption(const TBanner& banner) { return " " + banner.credit + " "; }

std::string LinkCaption(const TBanner& banner) { return " " + banner.web + " "; }

void TVisualOption::RunFromPickers(const char* option) {
  OpenD_Input.Filter = kArchiveFilter;
  OpenD_Input.Title = kArchiveTitle;
  // Cancelling either picker returns before Hide, so the form stays open for another try.
  if (!host_.Execute(OpenD_Input)) return;
  if (!host_.Execute(SelectFolderD)) return;
  host_.Hide();
  commands_.Run(option, OpenD_Input.FileName, SelectFolderD.Directory);
  host_.Close();
}

void TVisualOption::btn_ExportClick() { RunFromPickers("-e"); }

void TVisualOption::btn_ImportClick() { RunFromPickers("-i"); }

void TVisualOption::lbl_KesmoClick() {
  const std::string caption = LinkCaption(banner_);
  size_t first = 0;
  size_t last = caption.size();
  while (first < last && static_cast<unsigned char>(caption[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(caption[last - 1]) <= ' ') --last;
  host_.ShellOpen(caption.substr(first, last - first));
}

void TVisualOption::lbl_KesmoMouseMove() {
  host_.SetLinkStyle(TLinkStyle::kBoldItalicUnderlined);
}

void TVisualOption::lbl_KesmoMouseLeave() { host_.SetLinkStyle(TLinkStyle::kBold); }

std::vector<TFilterItem> ParseFilter(const std::string& filter) {
  std::vector<TFilterItem> items;
  size_t start = 0;
  while (start < filter.size()) {
    const size_t bar = filter.find('|', start);
    if (bar == std::string::npos) break;
    // The last pattern has no bar after it, so the search's npos is cut to the filter's length. In
    // kArchiveFilter the bar is at 17 and the length is 23, which gives the five characters
    // "*.pod".
    const size_t end = std::min(filter.find('|', bar + 1), filter.size());
    items.push_back(
        {filter.substr(start, bar - start), filter.substr(bar + 1, end - bar - 1)});
    start = end + 1;
  }
  return items;
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && message.back() > '.') return message + ".";
  return message;
}

void TVisualOption::Dispatch(void (TVisualOption::*handler)()) {
  try {
    (this->*handler)();
  } catch (const std::exception& error) {
    // Platform::Exception's what() is its message.
    host_.ShowErrorBox(ErrorBoxText(error.what()));
    // This happens when Run fails after Hide.
    if (!host_.Visible()) host_.Close();
  }
}

}  // namespace Dialog
