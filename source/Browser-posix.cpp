// The browse window on Linux, with Qt Widgets: a thin view of the
// controller and the model. It draws what the model holds, forwards the
// user's input to the controller and asks what the controller asks.
#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Browser.h"
#include "BrowserController.h"
#include "BrowserDialogs-posix.h"
#include "BrowserWindow-posix.h"
#include "Platform.h"
#include "QtApplication-posix.h"
#include "WindowModule.h"

namespace Browser {

namespace {

using QtWindows::Text;

// A widget or layout of the window: Qt's parent owns it and deletes it with
// itself, so this is the one place one is made with new.
template <class T, class... TArguments>
T* Child(TArguments&&... arguments) {
  // Some are made without a parent and get one when their layout, splitter or stack is put into
  // the window, as filter_ does through filter_row.
  return new T(std::forward<TArguments>(arguments)...);
}

// The list's rows as the model holds them: each cell shown is asked of the
// model, so a million rows cost nothing here.
class TRows : public QAbstractTableModel {
 public:
  explicit TRows(TModel& model) : model_(model) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent is a cell, and the cells of a table have no children, so the count there is
    // 0.
    return parent.isValid() ? 0 : static_cast<int>(model_.RowCount());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const auto column = static_cast<TColumn>(index.column());
    if (role == Qt::DisplayRole) return Text(model_.Cell(index.row(), column));
    if (role == Qt::ToolTipRole) return Text(model_.RowTip(index.row()));
    if (role == Qt::TextAlignmentRole && (column == TColumn::kSize || column == TColumn::kStored))
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
  }
  // Every row may be dragged out (as files).
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
      return QString::fromUtf8(ColumnTitle(static_cast<TColumn>(section)));
    return {};
  }
  // The rows changed: all of them drawn again.
  void Reload() {
    // The reset makes the view ask for the row count again. It also drops the list's selection and
    // current row without a selectionChanged signal, so callers that change what is listed clear
    // the preview themselves.
    beginResetModel();
    endResetModel();
  }

 private:
  TModel& model_;
};

// The list: a table whose Home and End go to the first and last row, as a
// list's do (a table's go to the first and last column), and whose drags
// are the window's.
class TListView : public QTableView {
 public:
  std::function<void()> drag_out;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    // QTableView takes Ctrl+Home as the first row and Ctrl+End as the last, so the modifier is
    // added to the plain keys.
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
  }
  void startDrag(Qt::DropActions) override {
    // Qt's own startDrag would pack the cells' data; this hands over to DragOut, which has files
    // made first. With no drag_out set, a drag does nothing.
    if (drag_out) drag_out();
  }
};

// Stands between the user and the controller in both directions. Input goes to controller_ through
// Dispatch, or straight to model_ for sorting, filtering and choosing a folder; the controller
// answers through the TView methods, which redraw from model_. The list keeps its own selection,
// so SyncSelection copies it into the model before an action that works on selected entries.
// Widgets filled by code would signal as if the user had changed them: filling_ silences the tree
// and a QSignalBlocker the filter.
class TWindow : public QMainWindow, public TView {
 public:
  explicit TWindow(unsigned workers) : model_(workers) {
    resize(980, 640);
    setAcceptDrops(true);
    // MakeMenus adds actions to list_, so the list has to exist first.
    MakeList();
    MakeMenus();

    filter_ = Child<QLineEdit>();
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("patterns, as the console takes them: *.ini"));
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, this, [this] { OnFilter(); });
    // Enter in the filter goes to its first match.
    connect(filter_, &QLineEdit::returnPressed, this, [this] { FocusList(); });
    // Escape in the filter empties it; it never closes the window.
    auto* clear = Child<QAction>(filter_);
    // The widget context keeps Escape to the filter while it has the focus. Clearing sends
    // textChanged, so OnFilter brings the folder's rows back.
    clear->setShortcut(Qt::Key_Escape);
    clear->setShortcutContext(Qt::WidgetShortcut);
    connect(clear, &QAction::triggered, filter_, &QLineEdit::clear);
    filter_->addAction(clear);

    // The path bar: where the list is, and a path typed goes there.
    path_ = Child<QLineEdit>();
    path_->setObjectName(QStringLiteral("path"));
    connect(path_, &QLineEdit::returnPressed, this, [this] {
      controller_.Dispatch([this] { controller_.OnGoTo(Text(path_->text())); });
    });

    tree_ = Child<QTreeWidget>();
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    // This fires for changes made by code as well, which is why OnTree looks at filling_ before it
    // acts.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { OnTree(item); });

    text_ = Child<QPlainTextEdit>();
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab leaves the text for the next widget; otherwise the Tab order set below would end here.
    text_->setTabChangesFocus(true);
    auto* picture_page = Child<QWidget>();
    auto* picture_layout = Child<QVBoxLayout>(picture_page);
    caption_ = Child<QLabel>();
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    picture_ = Child<QLabel>();
    picture_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A label showing a pixmap asks for the pixmap's size. Ignoring that hint, with a minimum of
    // one pixel, lets the splitter make the pane narrower than the picture in it.
    picture_->setMinimumSize(1, 1);
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture_layout->addWidget(caption_);
    picture_layout->addWidget(picture_, 1);
    // The text page: what the view is (its encoding), then the text or hex.
    auto* text_page = Child<QWidget>();
    auto* text_layout = Child<QVBoxLayout>(text_page);
    text_layout->setContentsMargins(0, 0, 0, 0);
    title_ = Child<QLabel>();
    title_->setTextFormat(Qt::PlainText);
    text_layout->addWidget(title_);
    // A sound's Play and Stop.
    play_ = Child<QPushButton>(QStringLiteral("Play"));
    play_->hide();
    connect(play_, &QPushButton::clicked, this,
            [this] { controller_.Dispatch([this] { controller_.OnPlay(); }); });
    text_layout->addWidget(play_, 0, Qt::AlignLeft);
    text_layout->addWidget(text_, 1);
    preview_ = Child<QStackedWidget>();
    // The order gives the page numbers that ShowPreview switches to: 0 for text, 1 for a picture.
    preview_->addWidget(text_page);
    preview_->addWidget(picture_page);

    auto* splitter = Child<QSplitter>();
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    splitter->addWidget(preview_);
    // The three widths add up to the window's first width of 980; when the window grows, the
    // stretch factor gives the extra width to the list.
    splitter->setSizes({200, 520, 260});
    splitter->setStretchFactor(1, 1);

    auto* central = Child<QWidget>();
    auto* layout = Child<QVBoxLayout>(central);
    layout->setContentsMargins(4, 4, 4, 0);
    auto* filter_row = Child<QHBoxLayout>();
    auto* path_label = Child<QLabel>(QStringLiteral("F&older:"));
    path_label->setBuddy(path_);
    auto* filter_label = Child<QLabel>(QStringLiteral("&Filter:"));
    filter_label->setBuddy(filter_);
    filter_row->addWidget(path_label);
    filter_row->addWidget(path_, 1);
    filter_row->addWidget(filter_label);
    filter_row->addWidget(filter_, 1);
    layout->addLayout(filter_row);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    status_ = Child<QLabel>();
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_, 1);
    // After a test that found damage: the damaged entries, as the filter.
    show_damaged_ = Child<QPushButton>(QStringLiteral("Show the damaged entries"));
    show_damaged_->setFlat(true);
    show_damaged_->hide();
    connect(show_damaged_, &QPushButton::clicked, this,
            [this] { controller_.Dispatch([this] { controller_.OnShowDamaged(); }); });
    statusBar()->addPermanentWidget(show_damaged_);

    // Tab: the tree, the filter, the list, the preview, the path bar.
    QWidget::setTabOrder(tree_, filter_);
    QWidget::setTabOrder(filter_, list_);
    QWidget::setTabOrder(list_, text_);
    QWidget::setTabOrder(text_, path_);

    // A copy opened with the system's program that was saved is an edit.
    connect(&timer_, &QTimer::timeout, this,
            [this] { controller_.Dispatch([this] { controller_.OnTimer(); }); });
    timer_.start(1000);
    // Draws the state with no archive. It touches the tree, the filter, the path bar, the status
    // line and the preview, so all of them must have been made by now.
    ShowAll();
  }

  ~TWindow() override {
    timer_.stop();
    // No preview may wake the window once it is gone, and the list lets go
    // of the rows before they go (the members die before the widgets).
    model_.StopPreview();
    list_->setModel(nullptr);
  }

  void Start(const std::string& path) {
    controller_.Dispatch([&] { controller_.Start(path); });
    // The focus is set after the controller is done, so the arrow keys and the list's shortcuts
    // work at once, whatever had the focus while the archive was opened.
    list_->setFocus();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Closing takes one of two ways. The close box comes here first: OnQuit runs, and if it calls
    // CloseWindow, closing_ is set and the event accepted below. File > Exit runs OnQuit first,
    // and CloseWindow then calls close(), which arrives here with closing_ already set and is not
    // asked about again. If the controller does not close the window, closing_ stays false and the
    // event is ignored.
    if (!closing_) {
      in_close_event_ = true;
      controller_.Dispatch([this] { controller_.OnQuit(); });
      in_close_event_ = false;
    }
    if (closing_)
      event->accept();
    else
      event->ignore();
  }

  // Files from elsewhere are taken; the window's own drags are not.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (Droppable(*event)) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (Droppable(*event)) event->acceptProposedAction();
  }
  // Files and folders dropped: added by the controller's rules.
  void dropEvent(QDropEvent* event) override {
    std::vector<std::string> paths;
    // A URL that is not a local file, such as a web link dragged from a browser, is left out.
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(Text(url.toLocalFile()));
    event->acceptProposedAction();
    controller_.Dispatch([&] { controller_.OnDrop(paths); });
  }

 private:
  bool Droppable(const QDropEvent& event) const {
    // A drag begun in this program has a source object and one from another program has none, so a
    // null source tells them apart.
    return model_.IsOpen() && event.source() == nullptr && event.mimeData()->hasUrls();
  }

  // A drag out of the list: the selection extracted, then offered to the
  // file manager as files.
  void DragOut() {
    // OnDragOut is given no rows, so the model's selection is first brought up to the list's.
    SyncSelection();
    std::vector<std::string> paths;
    // The result is read right after the call, so this relies on Dispatch running the function
    // before it returns. If nothing is assigned, paths stays empty and no drag starts.
    controller_.Dispatch([&] { paths = controller_.OnDragOut(); });
    if (paths.empty()) return;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(Text(path)));
    // Qt ends the drag's object and its data once the drag is over.
    auto* data = Child<QMimeData>();
    data->setUrls(urls);
    auto* drag = Child<QDrag>(list_);
    drag->setMimeData(data);
    // Blocks until the drop or its cancelling. Copy is the one action offered, so the target is
    // not invited to move the extracted files away.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
  }

  void MakeList() {
    auto* list = Child<TListView>();
    list->drag_out = [this] { DragOut(); };
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    list_ = list;
    list_->setObjectName(QStringLiteral("list"));
    // setModel gives the view a new selection model, so the selectionChanged connection below has
    // to come after it.
    list_->setModel(&rows_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideMiddle);
    // Tab goes on to the next widget instead of walking through the cells.
    list_->setTabKeyNavigation(false);
    list_->verticalHeader()->hide();
    // With a fixed height no row is measured by its contents, which would be slow for a long list.
    // The height follows the font: 17 pixels of text give rows of 23.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    QHeaderView* header = list_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    // One width for each TColumn in its order. They add up to 498, within the 520 the splitter
    // gives the list; the last column stretches, so its 70 is just a start.
    const int widths[kColumns] = {220, 76, 76, 56, 70};
    for (int c = 0; c < kColumns; ++c) header->resizeSection(c, widths[c]);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
      // The model decides the direction, so SortReversed is asked after SortBy, and the header's
      // arrow shows the answer. The column number of the header is used as the TColumn value, so
      // the two must keep one order.
      model_.SortBy(static_cast<TColumn>(column));
      list_->horizontalHeader()->setSortIndicatorShown(true);
      list_->horizontalHeader()->setSortIndicator(
          column, model_.SortReversed() ? Qt::DescendingOrder : Qt::AscendingOrder);
      rows_.Reload();
      ShowStatus();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
      // The model has to hold the new selection before the status line and the preview are drawn
      // from it.
      SyncSelection();
      ShowStatus();
      controller_.ShowPreview(model_.SelectedItems());
    });
    // Enter or a double click: a folder walked into, an entry opened.
    connect(list_, &QTableView::activated, this, [this](const QModelIndex& index) {
      controller_.Dispatch([&] { controller_.OnOpenRow(static_cast<size_t>(index.row())); });
    });
  }

  // The menus; the actions on entries act where the list has the focus
  // (in the filter, Delete and Enter are the filter's).
  void MakeMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open =
        AddAction(file, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O), [this] { controller_.OnOpen(); });
    AddAction(file, "&Close", QKeySequence(Qt::CTRL | Qt::Key_W),
              [this] { controller_.OnCloseArchive(); });
    file->addSeparator();
    QAction* save =
        AddAction(file, "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { controller_.OnSave(); });
    AddAction(file, "Save &As...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
              [this] { controller_.OnSaveAs(); });
    QAction* extract = AddAction(file, "&Extract...", QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
      // The shortcut works from any widget of the window, so the selection is copied here rather
      // than taken as current.
      SyncSelection();
      controller_.OnExtract();
    });
    QAction* test =
        AddAction(file, "&Test", QKeySequence(Qt::CTRL | Qt::Key_T), [this] { controller_.OnTest(); });
    file->addSeparator();
    AddAction(file, "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { controller_.OnQuit(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    AddAction(edit, "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { controller_.OnUndo(); });
    AddAction(edit, "&Find in Entries...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
              [this] { controller_.OnFind(); });
    AddAction(edit, "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
      // The focus moves to the list, so that Delete, F2 and the other list shortcuts act on what
      // was just selected.
      list_->setFocus();
      list_->selectAll();
    });
    edit->addSeparator();
    // (Enter is the list's own: it activates the row.)
    QAction* open_entry = AddListAction(edit, "&Open\tEnter", QKeySequence(), [this] {
      const QModelIndexList rows = list_->selectionModel()->selectedRows();
      if (rows.size() == 1) controller_.OnOpenRow(static_cast<size_t>(rows.front().row()));
    });
    QAction* copy = AddListAction(edit, "&Copy Name", QKeySequence(Qt::CTRL | Qt::Key_C), [this] {
      QGuiApplication::clipboard()->setText(Text(controller_.NamesOf(Selected())));
    });
    QAction* remove = AddListAction(edit, "&Remove", QKeySequence(Qt::Key_Delete), [this] {
      SyncSelection();
      controller_.OnRemove();
    });
    QAction* rename =
        AddListAction(edit, "Re&name...", QKeySequence(Qt::Key_F2), [this] { OnRename(); });
    QAction* replace = AddListAction(edit, "&Replace...", QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
      SyncSelection();
      // kAdded stands here for no entry to act on, so Replace does nothing then; OnRename makes
      // the same test.
      if (const uint32_t item = model_.SelectedItem(); item != TItem::kAdded)
        controller_.OnReplace(item);
    });
    QAction* add = AddListAction(edit, "A&dd Files...", QKeySequence(Qt::Key_Insert),
                                 [this] { controller_.OnAdd(); });
    QAction* properties = AddListAction(
        edit, "&Properties", QKeySequence(Qt::ALT | Qt::Key_Return), [this] {
          // Works on the current row, the one with the keyboard focus, which need not be the only
          // selected one. An empty list has no valid index.
          if (const QModelIndex at = list_->currentIndex(); at.isValid())
            controller_.OnProperties(static_cast<size_t>(at.row()));
        });

    // The toolbar, and the list's own menu (right click, or the Menu key).
    QToolBar* tools = addToolBar(QStringLiteral("Tools"));
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The toolbar shares the menus' actions. A click works wherever the focus is, since the list's
    // context limits just the shortcut keys.
    for (QAction* action : {open, save, extract, add, remove, test}) tools->addAction(action);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this, entry_actions = std::vector<QAction*>{open_entry, extract, replace, rename,
                                                         remove, copy, properties}](const QPoint& at) {
              // The menu lives for this one call and does not own the actions, which stay with the
              // menu bar's menus.
              QMenu menu(this);
              for (QAction* action : entry_actions) menu.addAction(action);
              // For a scrolling view the requested point is in the viewport's coordinates, not the
              // widget's, so the viewport maps it to the screen.
              menu.exec(list_->viewport()->mapToGlobal(at));
            });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* up = AddListAction(view, "&Up", QKeySequence(Qt::ALT | Qt::Key_Up),
                                [this] { controller_.OnUp(); });
    // setShortcuts replaces the key given above, so Alt+Up is named again. Backspace goes up while
    // the list has the focus and still deletes text in the filter and the path bar.
    up->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::Key_Backspace)});
    AddAction(view, "&Filter", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
      filter_->setFocus();
      filter_->selectAll();
    });
    AddAction(view, "&Damaged Entries", QKeySequence(),
              [this] { controller_.OnShowDamaged(); });
    AddAction(view, "&Play or Stop", QKeySequence(Qt::CTRL | Qt::Key_P),
              [this] { controller_.OnPlay(); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    AddAction(help, "&About", QKeySequence(), [this] {
      QMessageBox::about(this, QString::fromUtf8(kProgramName),
                         QStringLiteral("%1\nLook inside POD archives, take out what you need "
                                        "and save your changes as a new archive beside the "
                                        "original.")
                             .arg(QString::fromUtf8(kProgramName)));
    });
  }

  QAction* AddAction(QMenu* menu, const char* title, const QKeySequence& keys,
                     std::function<void()> handler) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    action->setShortcut(keys);
    // The handler is kept in the connection and runs through Dispatch at each trigger, so handlers
    // call the controller directly without wrapping the call themselves.
    connect(action, &QAction::triggered, this,
            [this, handler = std::move(handler)] { controller_.Dispatch(handler); });
    return action;
  }
  QAction* AddListAction(QMenu* menu, const char* title, const QKeySequence& keys,
                         std::function<void()> handler) {
    QAction* action = AddAction(menu, title, keys, std::move(handler));
    // The shortcut answers while the list or a child of it has the focus. That needs both this
    // context and the action being added to the list; in the menu alone the key would not be tied
    // to the list.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list_->addAction(action);
    return action;
  }

  // The model's selection, as the list holds it.
  void SyncSelection() {
    // Rebuilt from nothing each time. The list holds its selection as ranges, so rows 3 to 5 are
    // one range and give three Select calls. The test against RowCount leaves out rows that the
    // model no longer has while the list has not been reloaded.
    model_.ClearSelection();
    for (const QItemSelectionRange& range : list_->selectionModel()->selection())
      for (int row = range.top(); row <= range.bottom(); ++row)
        if (row < static_cast<int>(model_.RowCount())) model_.Select(row, true);
  }
  std::vector<uint32_t> Selected() {
    SyncSelection();
    return model_.SelectedItems();
  }

  void OnRename() {
    SyncSelection();
    const uint32_t item = model_.SelectedItem();
    if (item == TItem::kAdded) return;
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, QString::fromUtf8(kProgramName), QStringLiteral("New name of the entry:"),
        QLineEdit::Normal, Text(model_.Name(item)), &ok);
    // Cancel changes nothing. OK passes the text on as typed, even when empty; judging the name is
    // left to the controller.
    if (ok) controller_.Rename(item, Text(name));
  }

  void OnTree(QTreeWidgetItem* item) {
    // The item is null when the tree loses its current item. While the tree is filled by code the
    // model already shows the right folder, and acting here would clear its filter.
    if (filling_ || item == nullptr) return;
    {
      // Without the blocker, clearing would run OnFilter, which would list the old folder again
      // just before the new one is shown.
      const QSignalBlocker quiet(filter_);
      filter_->clear();
    }
    // The number was stored in the item by ShowAll and is the folder's index in the model; the
    // root has 0.
    model_.ShowFolder(item->data(0, Qt::UserRole).toInt());
    path_->setText(Text(model_.FolderPathText()));
    rows_.Reload();
    ShowStatus();
    controller_.ShowPreview({});
  }

  void OnFilter() {
    const std::string filter = Text(filter_->text());
    // Text equal to the model's filter needs no new listing, and with no archive open there is
    // nothing to list.
    if (filter == model_.Filter() || !model_.IsOpen()) return;
    // An empty filter means the folder view, so the folder shown before is listed again instead of
    // filtering by an empty pattern.
    if (filter.empty())
      model_.ShowFolder(model_.ShownFolder());
    else
      model_.SetFilter(filter);
    rows_.Reload();
    ShowStatus();
    controller_.ShowPreview({});
  }

  void ShowStatus() {
    status_->setText(Text(model_.StatusText()));
    setWindowTitle(Text(model_.Title()));
    // The button goes once its filter is the one shown, and comes back when another filter or a
    // folder replaces it while damaged entries remain.
    show_damaged_->setVisible(model_.DamagedEntries() != 0 &&
                              model_.Filter() != TModel::kDamagedFilter);
  }

  // The folder a picker opens in: the one chosen last, else the archive's.
  std::string PickerFolder() const {
    if (!last_folder_.empty()) return last_folder_;
    if (model_.IsOpen()) return Platform::ExtractFileDir(model_.Path());
    return "";
  }

  // The view that the controller draws through.
  void ShowAll() override {
    setWindowTitle(Text(model_.Title()));
    // Clearing the tree and setting its current item both send currentItemChanged, which OnTree
    // must not take for a choice of the user.
    filling_ = true;
    tree_->clear();
    std::vector<QTreeWidgetItem*>& items = tree_items_;
    // clear() deleted the old items, so their pointers are replaced at once. There is a slot for
    // each folder, or a single one for the placeholder root when no archive is open.
    items.assign(model_.IsOpen() ? model_.Folders().size() : 1, nullptr);
    auto* root = Child<QTreeWidgetItem>(tree_);
    root->setText(0, model_.IsOpen() ? Text(Platform::ConsoleSafe(model_.FileName()))
                                     : QStringLiteral("(no archive: File > Open)"));
    root->setData(0, Qt::UserRole, 0);
    items[0] = root;
    if (model_.IsOpen()) {
      // A folder's item is hung on its parent's, so FoldersInOrder has to give parents before
      // children: a folder 5 with parent 2 needs items[2] filled already. Folder 0 is the root
      // made above.
      for (const int f : model_.FoldersInOrder()) {
        if (f == 0) continue;
        auto* item = Child<QTreeWidgetItem>(items[model_.Folders()[f].parent]);
        item->setText(0, Text(model_.FolderLabel(f)));
        item->setData(0, Qt::UserRole, f);
        items[f] = item;
      }
      root->setExpanded(true);
      tree_->setCurrentItem(items[model_.ShownFolder()]);
    }
    filling_ = false;
    {
      // The text comes from the model, so OnFilter has nothing to do; the rows are reloaded once
      // below.
      const QSignalBlocker quiet(filter_);
      filter_->setText(Text(model_.Filter()));
    }
    path_->setText(model_.IsOpen() ? Text(model_.FolderPathText()) : QString());
    rows_.Reload();
    ShowStatus();
    controller_.ShowPreview({});
  }
  void ShowFolder() override {
    {
      const QSignalBlocker quiet(filter_);
      filter_->setText(Text(model_.Filter()));
    }
    filling_ = true;
    // A folder number beyond the items made by the last ShowAll leaves the tree's current item as
    // it is.
    if (static_cast<size_t>(model_.ShownFolder()) < tree_items_.size())
      tree_->setCurrentItem(tree_items_[model_.ShownFolder()]);
    filling_ = false;
    path_->setText(Text(model_.FolderPathText()));
    rows_.Reload();
    ShowStatus();
    controller_.ShowPreview({});
    // Comes after the rows are reloaded, as the reset would drop the current row again.
    FocusList();
  }
  // The list takes the focus, on its first row.
  void FocusList() {
    list_->setFocus();
    // Making the row current normally selects it too, which sends selectionChanged and so asks for
    // the preview of the first row. An empty list just takes the focus.
    if (model_.RowCount() != 0) list_->setCurrentIndex(rows_.index(0, 0));
  }
  void ShowChanges() override {
    // The tree, the filter and the path bar are left alone; a change to the folders themselves
    // needs ShowAll.
    rows_.Reload();
    ShowStatus();
  }
  // The message shares the label with the status text and lasts until the next ShowStatus.
  void ShowMessage(const std::string& text) override { status_->setText(Text(text)); }
  void Alert(const std::string& text) override { Browser::Alert(this, text); }
  void Inform(const std::string& text) override {
    Tell(this, text, false);
  }
  std::string AskText(const std::string& title, const std::string& prompt,
                      const std::string& text) override {
    bool ok = false;
    const QString answer = QInputDialog::getText(this, Text(title), Text(prompt),
                                                 QLineEdit::Normal, Text(text), &ok);
    // Cancel and an emptied text both come back as an empty string, so a caller cannot tell them
    // apart.
    return ok ? Text(answer) : std::string();
  }
  int Ask(const std::string& text, const std::vector<std::string>& choices) override {
    return Browser::Ask(this, text, choices);
  }
  std::vector<std::string> Pick(TPick pick, const std::string& title) override {
    std::vector<std::string> paths = Browser::Pick(this, pick, title, PickerFolder());
    // A cancelled picker keeps the folder remembered before. A picked folder is remembered itself,
    // a file by its directory: /a/b/c.pod gives /a/b.
    if (!paths.empty()) {
      last_folder_ = pick == TPick::kFolder ? paths.front()
                                            : Platform::ExtractFileDir(paths.front());
    }
    return paths;
  }
  TOutcome RunJob() override { return Browser::RunJob(this, model_); }
  void ShowPreview(const TPreview& preview) override {
    if (preview.kind == TPreview::TKind::kImage) {
      const TImage& pixels = preview.image;
      // Qt's image over the decoded pixels (not a copy), scaled into a
      // pixmap of its own to fit the pane.
      const QImage image(pixels.rgba.data(), static_cast<int>(pixels.pixel_width),
                         static_cast<int>(pixels.pixel_height),
                         static_cast<qsizetype>(pixels.pixel_width) * 4,
                         QImage::Format_RGBA8888);
      caption_->setText(Text(preview.text));
      // The smaller of the pane and the picture in each direction, so a picture is shrunk but not
      // enlarged. In a pane of 240 by 400, one of 1024 by 512 is drawn at 240 by 120, and one of
      // 64 by 64 keeps its size.
      const QSize room = picture_->size().boundedTo(image.size());
      picture_->setPixmap(QPixmap::fromImage(
          image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      preview_->setCurrentIndex(1);
      return;
    }
    // Lets go of the last picture, which the text page would hide but not free.
    picture_->clear();
    play_->setVisible(preview.kind == TPreview::TKind::kSound);
    title_->setText(Text(preview.title));
    title_->setVisible(!preview.title.empty());
    text_->setPlainText(Text(preview.text));
    // Shows the beginning of the text, with the cursor there for the keyboard.
    text_->moveCursor(QTextCursor::Start);
    preview_->setCurrentIndex(0);
  }
  void ShowPlaying(bool playing) override {
    // One button serves both: a click calls OnPlay either way, and the controller decides whether
    // that starts or stops the sound.
    play_->setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
  }
  // The window is the context object of the queued call, so Qt drops a call still waiting when the
  // window is destroyed.
  void WakeForPreview() override {
    // Called on the preview's thread: the call is queued to the window's.
    QMetaObject::invokeMethod(
        this, [this] { controller_.Dispatch([this] { controller_.OnPreviewReady(); }); },
        Qt::QueuedConnection);
  }
  void OpenWithSystem(const std::string& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Text(path)));
  }
  void CloseWindow() override {
    // Set before close(), because closeEvent runs within that call and reads it. It is not reset:
    // after this the window accepts each close.
    closing_ = true;
    // Within the close box's event, its answer closes the window.
    if (!in_close_event_) close();
  }

  // controller_ and rows_ refer to model_, so it is declared before them: members are made in this
  // order and destroyed in reverse.
  TModel model_;
  TController controller_{model_, *this};
  TRows rows_{model_};
  QTimer timer_;
  QLineEdit* filter_ = nullptr;
  QLineEdit* path_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  // The items belong to tree_; these pointers hold until the next ShowAll clears it.
  std::vector<QTreeWidgetItem*> tree_items_;  // by folder
  QTableView* list_ = nullptr;
  QStackedWidget* preview_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* title_ = nullptr;  // above the text
  QPushButton* play_ = nullptr;
  QLabel* picture_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* show_damaged_ = nullptr;
  std::string last_folder_;
  bool filling_ = false;  // while the tree is made
  bool closing_ = false;
  bool in_close_event_ = false;
};

}  // namespace

bool CanShowWindow() { return QtWindows::KeptDisplay() != nullptr; }

std::unique_ptr<QMainWindow> OpenBrowseWindow(const std::string& path, unsigned workers) {
  auto window = std::make_unique<TWindow>(workers);
  // Shown before the archive is opened, so that the questions, alerts and job dialogs raised by
  // Start have a visible window as their parent. A QApplication must exist already.
  window->show();
  window->Start(path);
  return window;
}

void ShowWindow(const std::string& path, unsigned workers) {
  // Declared before the window so that it outlives it: widgets have to be gone before their
  // application is. By Qt's default, exec returns when the last window has closed.
  const auto application = QtWindows::OpenApplication(WindowModule::kNoDisplayForWindow);
  const auto window = OpenBrowseWindow(path, workers);
  QApplication::exec();
}

}  // namespace Browser
