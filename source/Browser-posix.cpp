// The browse window on Linux, with FLTK on X11: a thin view of TModel.
#include <FL/Fl.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Table_Row.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tile.H>
#include <FL/Fl_Tree.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cctype>
#include <memory>

#include "Browser.h"
#include "BrowserController.h"
#include "BrowserDialogs-posix.h"
#include "Platform.h"
#include "WindowModule.h"
#include "XDisplay-posix.h"

namespace Browser {

namespace {

class TWindow;

// The list: a virtual table of the model's rows.
class TList : public Fl_Table_Row {
 public:
  TList(TModel& model, int x, int y, int w, int h)
      : Fl_Table_Row(x, y, w, h), model_(model) {
    cols(kColumns);
    col_header(1);
    col_resize(1);
    row_height_all(20);
    col_width(0, 200);
    for (int c = 1; c < kColumns; ++c) col_width(c, c == 3 ? 60 : 72);
    color(FL_BACKGROUND2_COLOR);
    type(SELECT_MULTI);
    end();
  }
  void Reload() {
    rows(static_cast<int>(model_.RowCount()));
    select_all_rows(0);
    redraw();
  }
  // The model's selection, as the table holds it.
  void SyncSelection() {
    for (int r = 0; r < rows(); ++r) model_.Select(r, row_selected(r) == 1);
  }

 protected:
  void draw_cell(TableContext context, int r, int c, int x, int y, int w,
                 int h) override {
    if (context == CONTEXT_STARTPAGE) {
      fl_font(FL_HELVETICA, kFontSize);
      return;
    }
    if (context == CONTEXT_COL_HEADER) {
      fl_push_clip(x, y, w, h);
      fl_draw_box(FL_THIN_UP_BOX, x, y, w, h, FL_BACKGROUND_COLOR);
      std::string title = ColumnTitle(static_cast<TColumn>(c));
      if (static_cast<int>(model_.SortColumn()) == c && sorted_)
        title += model_.SortReversed() ? "  v" : "  ^";
      fl_color(FL_FOREGROUND_COLOR);
      fl_draw(title.c_str(), x + 4, y, w - 8, h, FL_ALIGN_LEFT);
      fl_pop_clip();
      return;
    }
    if (context != CONTEXT_CELL || r >= static_cast<int>(model_.RowCount())) return;
    fl_push_clip(x, y, w, h);
    const bool selected = row_selected(r) == 1;
    fl_color(selected ? FL_SELECTION_COLOR : FL_BACKGROUND2_COLOR);
    fl_rectf(x, y, w, h);
    fl_color(selected ? FL_WHITE : FL_FOREGROUND_COLOR);
    const std::string text = model_.Cell(r, static_cast<TColumn>(c));
    const bool number = c == 1 || c == 2;
    fl_draw(text.c_str(), x + 4, y, w - 8, h, number ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT);
    fl_pop_clip();
  }

 public:
  bool sorted_ = false;

 private:
  TModel& model_;
};

class TWindow : public Fl_Double_Window, public TView {
 public:
  explicit TWindow(unsigned workers) : Fl_Double_Window(980, 640), model_(workers) {
    const int W = w();
    const int H = h();
    menu_ = std::make_unique<Fl_Menu_Bar>(0, 0, W, 26);
    menu_->textsize(kFontSize);
    AddMenu("&File/&Open...", FL_CTRL + 'o', &TWindow::OnOpen);
    AddMenu("&File/&Close", FL_CTRL + 'w', &TWindow::OnCloseArchive);
    AddMenu("&File/&Save", FL_CTRL + 's', &TWindow::OnSave);
    AddMenu("&File/Save &As...", FL_CTRL + FL_SHIFT + 's', &TWindow::OnSaveAs);
    AddMenu("&File/&Extract...", FL_CTRL + 'e', &TWindow::OnExtract);
    AddMenu("&File/&Test", FL_CTRL + 't', &TWindow::OnTest);
    AddMenu("&File/E&xit", FL_CTRL + 'q', &TWindow::OnQuit);
    AddMenu("&Edit/&Undo", FL_CTRL + 'z', &TWindow::OnUndo);
    AddMenu("&Edit/Select &All", FL_CTRL + 'a', &TWindow::OnSelectAll);
    AddMenu("&Edit/&Open Entry", FL_Enter, &TWindow::OnOpenEntry);
    AddMenu("&Edit/&Remove", FL_Delete, &TWindow::OnRemove);
    AddMenu("&Edit/Re&name...", FL_F + 2, &TWindow::OnRename);
    AddMenu("&Edit/&Replace...", FL_CTRL + 'r', &TWindow::OnReplace);
    AddMenu("&Edit/A&dd Files...", FL_Insert, &TWindow::OnAdd);
    AddMenu("&View/&Filter", FL_CTRL + 'f', &TWindow::OnFilterFocus);
    AddMenu("&Help/&About", 0, &TWindow::OnAbout);

    filter_label_ = std::make_unique<Fl_Box>(4, 29, 50, 24, "Filter:");
    filter_label_->labelsize(kFontSize);
    filter_label_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    filter_ = std::make_unique<Fl_Input>(56, 29, 320, 24);
    filter_->textsize(kFontSize);
    filter_->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY_ALWAYS);
    filter_->callback(
        [](Fl_Widget*, void* self) { static_cast<TWindow*>(self)->OnFilter(); }, this);

    const int top = 56;
    const int bottom = H - 24;
    tile_ = std::make_unique<Fl_Tile>(0, top, W, bottom - top);
    tree_ = std::make_unique<Fl_Tree>(0, top, 220, bottom - top);
    tree_->showroot(1);
    tree_->labelsize(kFontSize);
    tree_->item_labelsize(kFontSize);
    tree_->selectmode(FL_TREE_SELECT_SINGLE);
    tree_->sortorder(FL_TREE_SORT_ASCENDING);
    tree_->callback([](Fl_Widget*, void* self) { static_cast<TWindow*>(self)->OnTree(); },
                    this);
    list_ = std::make_unique<TList>(model_, 220, top, 500, bottom - top);
    list_->when(FL_WHEN_CHANGED | FL_WHEN_RELEASE);
    list_->callback([](Fl_Widget*, void* self) { static_cast<TWindow*>(self)->OnList(); },
                    this);
    preview_group_ = std::make_unique<Fl_Group>(720, top, W - 720, bottom - top);
    picture_ = std::make_unique<Fl_Box>(720, top, W - 720, bottom - top);
    picture_->box(FL_DOWN_BOX);
    picture_->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    picture_->labelsize(kFontSize);
    text_ = std::make_unique<Fl_Text_Display>(720, top, W - 720, bottom - top);
    text_->buffer(&buffer_);
    text_->textfont(FL_COURIER);
    text_->textsize(12);
    text_->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    picture_->hide();
    preview_group_->end();
    tile_->end();

    status_ = std::make_unique<Fl_Box>(0, bottom, W, 24);
    status_->box(FL_THIN_DOWN_BOX);
    status_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    status_->labelsize(kFontSize);
    end();
    resizable(tile_.get());
    size_range(500, 300);
    callback(
        [](Fl_Widget*, void* self) {
          auto* window = static_cast<TWindow*>(self);
          window->controller_.Dispatch([window] { window->controller_.OnQuit(); });
        },
        this);
    Fl::add_timeout(1.0, &TWindow::OnTimer, this);
    Show();
  }

  ~TWindow() override {
    Fl::remove_timeout(&TWindow::OnTimer, this);
    // No preview may wake the window once it is gone.
    model_.StopPreview();
  }

  void Start(const std::string& path) {
    controller_.Dispatch([&] { controller_.Start(path); });
  }

  int handle(int event) override {
    switch (event) {
      case FL_DND_ENTER:
      case FL_DND_DRAG:
      case FL_DND_RELEASE:
        return model_.IsOpen() ? 1 : Fl_Double_Window::handle(event);
      case FL_PASTE:
        if (model_.IsOpen()) {
          OnDrop(Fl::event_text());
          return 1;
        }
        break;
      default:
        break;
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  using THandler = void (TWindow::*)();
  struct TMenuAction {
    TWindow* window;
    THandler handler;
  };

  void AddMenu(const char* path, int shortcut, THandler handler) {
    actions_.push_back(std::make_unique<TMenuAction>(TMenuAction{this, handler}));
    menu_->add(
        path, shortcut,
        [](Fl_Widget*, void* data) {
          auto* action = static_cast<TMenuAction*>(data);
          TWindow& window = *action->window;
          window.controller_.Dispatch([&] { (window.*action->handler)(); });
        },
        actions_.back().get());
  }

  // Everything shown, from the model.
  void Show() {
    copy_label(model_.Title().c_str());
    tree_->clear_children(tree_->root());
    if (model_.IsOpen()) {
      tree_->root_label(Platform::ConsoleSafe(model_.FileName()).c_str());
      std::vector<Fl_Tree_Item*> items(model_.Folders().size(), nullptr);
      items[0] = tree_->root();
      items[0]->user_data(reinterpret_cast<void*>(intptr_t{0}));
      for (const int f : model_.FoldersInOrder()) {
        if (f == 0) continue;
        const TFolder& folder = model_.Folders()[f];
        items[f] = items[folder.parent]->add(tree_->prefs(), model_.FolderLabel(f).c_str());
        items[f]->user_data(reinterpret_cast<void*>(static_cast<intptr_t>(f)));
        if (folder.parent != 0) items[f]->close();
      }
      tree_->select(items[model_.ShownFolder()], 0);
    } else {
      tree_->root_label("(no archive: File > Open)");
    }
    tree_->redraw();
    list_->Reload();
    ShowStatus();
    controller_.ShowPreview({});
  }

  void ShowStatus() {
    status_text_ = model_.StatusText();
    status_->label(status_text_.c_str());
    status_->redraw();
    copy_label(model_.Title().c_str());
  }

  void ShowPreview(const TPreview& preview) override {
    picture_->image(nullptr);
    image_.reset();
    picture_->label(nullptr);
    picture_->hide();
    text_->show();
    if (preview.kind == TPreview::TKind::kImage) {
      // FLTK's image over the decoded pixels (not a copy), scaled into a
      // copy of its own to fit the pane.
      const TImage& pixels = preview.image;
      Fl_RGB_Image image(pixels.rgba.data(), static_cast<int>(pixels.pixel_width),
                         static_cast<int>(pixels.pixel_height), 4);
      const double scale = std::min({1.0, double(picture_->w() - 8) / image.w(),
                                     double(picture_->h() - 40) / image.h()});
      image_.reset(image.copy(std::max(1, int(image.w() * scale)),
                              std::max(1, int(image.h() * scale))));
      picture_->image(image_.get());
      picture_->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_IMAGE_OVER_TEXT);
      preview_label_ = preview.text;
      picture_->label(preview_label_.c_str());
      text_->hide();
      picture_->show();
      picture_->redraw();
      return;
    }
    buffer_.text(preview.text.c_str());
  }
  void WakeForPreview() override {
    Fl::awake(
        [](void* self) {
          auto* window = static_cast<TWindow*>(self);
          window->controller_.Dispatch([window] { window->controller_.OnPreviewReady(); });
        },
        this);
  }

  // The list's callback: a header sorts, a click selects, a double click opens.
  void OnList() {
    const auto context = list_->callback_context();
    if (context == Fl_Table::CONTEXT_COL_HEADER && Fl::event() == FL_RELEASE) {
      model_.SortBy(static_cast<TColumn>(list_->callback_col()));
      list_->sorted_ = true;
      list_->Reload();
      ShowStatus();
      return;
    }
    if (context != Fl_Table::CONTEXT_CELL) return;
    list_->SyncSelection();
    ShowStatus();
    const int row = list_->callback_row();
    if (row >= 0 && row < static_cast<int>(model_.RowCount()) && Fl::event() == FL_PUSH &&
        Fl::event_clicks() > 0) {
      Fl::event_clicks(0);
      OpenEntry(model_.RowItem(row));
    } else if (Fl::event() == FL_RELEASE || Fl::event() == FL_KEYBOARD) {
      PreviewSelected();
    }
  }

  void OnTree() {
    Fl_Tree_Item* item = tree_->callback_item();
    if (item == nullptr || tree_->callback_reason() != FL_TREE_REASON_SELECTED) return;
    filter_->value("");
    model_.ShowFolder(static_cast<int>(reinterpret_cast<intptr_t>(item->user_data())));
    list_->Reload();
    ShowStatus();
  }

  void OnFilter() {
    if (Fl::event() == FL_KEYBOARD &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      list_->take_focus();
      return;
    }
    if (filter_->value() == model_.Filter()) return;
    if (*filter_->value() == '\0')
      model_.ShowFolder(model_.ShownFolder());
    else
      model_.SetFilter(filter_->value());
    list_->Reload();
    ShowStatus();
    controller_.ShowPreview({});
  }

  void OnFilterFocus() { filter_->take_focus(); }

  // The menu's actions: the controller's flows.
  void OnOpen() { controller_.OnOpen(); }
  void OnCloseArchive() { controller_.OnCloseArchive(); }
  void OnQuit() { controller_.OnQuit(); }
  void OnSave() { controller_.OnSave(); }
  void OnSaveAs() { controller_.OnSaveAs(); }
  void OnExtract() {
    list_->SyncSelection();
    controller_.OnExtract();
  }
  void OnTest() { controller_.OnTest(); }
  void OnUndo() { controller_.OnUndo(); }

  void OnSelectAll() {
    list_->select_all_rows(1);
    list_->SyncSelection();
    ShowStatus();
    PreviewSelected();
  }

  // The preview of the one entry selected, or none.
  void PreviewSelected() { controller_.ShowPreview(model_.SelectedItems()); }

  void OnOpenEntry() {
    list_->SyncSelection();
    const std::vector<uint32_t> items = model_.SelectedItems();
    if (items.size() == 1) OpenEntry(items[0]);
  }

  void OpenEntry(uint32_t item) {
    controller_.Dispatch([&] { controller_.OpenEntry(item); });
  }

  void OnRemove() {
    list_->SyncSelection();
    controller_.OnRemove();
  }

  void OnRename() {
    list_->SyncSelection();
    const std::vector<uint32_t> items = model_.SelectedItems();
    if (items.size() != 1) return;
    fl_message_title(kProgramName);
    const char* name =
        fl_input("New name of the entry:", model_.Name(items[0]).c_str());
    if (name != nullptr) controller_.Rename(items[0], name);
  }

  void OnReplace() {
    list_->SyncSelection();
    const std::vector<uint32_t> items = model_.SelectedItems();
    if (items.size() == 1) controller_.OnReplace(items[0]);
  }

  void OnAdd() { controller_.OnAdd(); }

  // Files and folders dropped: one path or file:// address a line.
  void OnDrop(const std::string& text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string path = text.substr(at, end - at);
      at = end + 1;
      if (!path.empty() && path.back() == '\r') path.pop_back();
      if (path.starts_with("file://")) path = DecodeUri(path.substr(7));
      if (!path.empty()) paths.push_back(path);
    }
    controller_.Dispatch([&] { controller_.OnDrop(paths); });
  }

  static std::string DecodeUri(const std::string& uri) {
    std::string path;
    for (size_t k = 0; k < uri.size(); ++k) {
      if (uri[k] == '%' && k + 2 < uri.size()) {
        path += static_cast<char>(std::stoi(uri.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else {
        path += uri[k];
      }
    }
    return path;
  }

  // The view that the controller draws through.
  void ShowAll() override { Show(); }
  void ShowChanges() override {
    list_->redraw();
    ShowStatus();
  }
  void ShowMessage(const std::string& text) override {
    status_text_ = text;
    status_->label(status_text_.c_str());
    status_->redraw();
  }
  void Alert(const std::string& text) override { Browser::Alert(text); }
  int Ask(const std::string& text, const std::vector<std::string>& choices) override {
    std::vector<std::pair<std::string, char>> answers;
    for (const std::string& choice : choices) {
      const size_t amp = choice.find('&');
      answers.emplace_back(choice, amp != std::string::npos && amp + 1 < choice.size()
                                       ? static_cast<char>(std::tolower(
                                             static_cast<unsigned char>(choice[amp + 1])))
                                       : 0);
    }
    return Browser::Ask(kProgramName, text, answers);
  }
  std::vector<std::string> Pick(TPick pick, const std::string& title) override {
    if (pick == TPick::kFiles) {
      Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_MULTI_FILE);
      chooser.title(title.c_str());
      std::vector<std::string> paths;
      if (chooser.show() != 0) return paths;
      for (int k = 0; k < chooser.count(); ++k) paths.emplace_back(chooser.filename(k));
      return paths;
    }
    const bool archive = pick == TPick::kArchive || pick == TPick::kSaveArchive;
    const Fl_Native_File_Chooser::Type type =
        pick == TPick::kSaveArchive ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE
        : pick == TPick::kFolder    ? Fl_Native_File_Chooser::BROWSE_SAVE_DIRECTORY
                                    : Fl_Native_File_Chooser::BROWSE_FILE;
    const std::string path =
        Choose(type, title.c_str(), archive ? "POD Files\t*.pod" : nullptr);
    if (path.empty()) return {};
    return {path};
  }
  TOutcome RunJob() override { return Browser::RunJob(model_); }
  void OpenWithSystem(const std::string& path) override {
    fl_open_uri(("file://" + path).c_str(), nullptr, 0);
  }
  void CloseWindow() override { hide(); }

  void OnAbout() {
    fl_message_title(kProgramName);
    fl_message(
        "%s\nLook inside POD archives, take out what you need and save your changes "
        "as a new archive beside the original.",
        kProgramName);
  }

  // A copy opened with the system's program that was saved is an edit.
  static void OnTimer(void* self) {
    auto* window = static_cast<TWindow*>(self);
    window->controller_.Dispatch([window] { window->controller_.OnTimer(); });
    Fl::repeat_timeout(1.0, &TWindow::OnTimer, self);
  }

  TModel model_;
  TController controller_{model_, *this};
  std::unique_ptr<Fl_Menu_Bar> menu_;
  std::vector<std::unique_ptr<TMenuAction>> actions_;
  std::unique_ptr<Fl_Box> filter_label_;
  std::unique_ptr<Fl_Input> filter_;
  std::unique_ptr<Fl_Tile> tile_;
  std::unique_ptr<Fl_Tree> tree_;
  std::unique_ptr<TList> list_;
  std::unique_ptr<Fl_Group> preview_group_;
  std::unique_ptr<Fl_Box> picture_;
  // The buffer outlives the display that shows it: members go in reverse.
  Fl_Text_Buffer buffer_;
  std::unique_ptr<Fl_Text_Display> text_;
  std::unique_ptr<Fl_Image> image_;
  std::string preview_label_;
  std::unique_ptr<Fl_Box> status_;
  std::string status_text_;
};

}  // namespace

namespace {

// The display the window goes on, opened once: a second connection made
// after the first has been closed may be refused by a busy server.
Display* OpenDisplay() {
  static Display* display = OpenXDisplay();
  return display;
}

}  // namespace

bool CanShowWindow() { return OpenDisplay() != nullptr; }

void ShowWindow(const std::string& path, unsigned workers) {
  // FLTK ends the process when it cannot open the display: look first.
  Display* display = OpenDisplay();
  if (display == nullptr) {
    throw Platform::EOSError(WindowModule::kNoDisplayForWindow);
  }
  fl_open_display(display);
  // Other threads may wake the window (Fl::awake) once FLTK is locked.
  Fl::lock();
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  Fl::scheme("gtk+");
  auto window = std::make_unique<TWindow>(workers);
  window->show();
  window->Start(path);
  while (window->shown()) Fl::wait();
}

}  // namespace Browser
