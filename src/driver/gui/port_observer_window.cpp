/*
 * Shows a PortObserverTable in a QTableView and feeds it the reports that arrive through the
 * IPortObserver callbacks. The window owns both the table and a model that only reads it. Every
 * change is made in the table first and then announced to the view as a row update, an appended
 * row or a full reset. Signal handlers copy widget changes into the table's filters and flags, and
 * two timers trim old rows and show or hide the control bar. The window registers with
 * PortObservers at the end of its constructor and unregisters in its destructor.
 */
#include "driver/gui/port_observer_window.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/monotonic_clock.h"

namespace driver_gui {

// The rows of PortObserverTable as a Qt table (text only: nothing a device
// or a tag name holds is read as markup).
class ObserverTableModel final : public QAbstractTableModel {
public:
    // Keeps only a reference, so the table must outlive the model. The window guarantees this by
    // declaring table_ before model_, so model_ is destroyed first.
    explicit ObserverTableModel(const PortObserverTable& table) : table_(table) {}
    // The table is flat: a valid parent would mean a child level, which has no rows.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(table_.rowCount());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kObserverColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        // Row numbers map straight to deque positions, so the model must be told of every change
        // that shifts them.
        return QString::fromStdString(table_.rows()[static_cast<std::size_t>(index.row())].cells[index.column()]);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (o == Qt::Horizontal && section >= 0 && section < kObserverColumns)
            return QString::fromUtf8(kObserverHeaders[static_cast<std::size_t>(section)]);
        return {};
    }
    // Announces the table's last row. It is called only after request() has appended, so the row
    // count already includes the new row.
    void appended() {
        const int last = rowCount() - 1;
        beginInsertRows({}, last, last);
        endInsertRows();
    }
    void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, kObserverColumns - 1)); }
    // Used when rows shift or every row's text changes at once: a clear, a Hex/Dec switch or a
    // clean-up.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const PortObserverTable& table_;
};

TfrmPortObserver::TfrmPortObserver(driver::PortObservers& observers, int port, QWidget* parent)
    : QWidget(parent, Qt::Window), observers_(observers), table_(port) {
    setObjectName(QStringLiteral("TfrmPortObserver"));
    // Closing deletes the window, and its destructor then unregisters it from the observers.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(table_.title()));
    resize(1000, 420);

    model_ = std::make_unique<ObserverTableModel>(table_);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("sgObserver"));
    view_->setModel(model_.get());
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(20);
    // The widths of the table's design, but never narrower than the header,
    // the time stamp or a read request (8 bytes): with a larger font than
    // the one they were made for, a cut time or frame tells nothing.
    int tableWidth = 0;
    // Row text is measured in the view's font and header text in the header's font, each with a
    // margin added, so each sample is sized in the font it is drawn in.
    const QFontMetrics fm(view_->font());
    const QFontMetrics headerFm(view_->horizontalHeader()->font());
    for (int c = 0; c < kObserverColumns; ++c) {
        const auto at = static_cast<std::size_t>(c);
        int width = std::max(kObserverWidths[at], headerFm.horizontalAdvance(QString::fromUtf8(kObserverHeaders[at])) + 14);
        if (c == colTime) width = std::max(width, fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 12);
        if (c == colRequest || c == colAnswer)
            width = std::max(width, fm.horizontalAdvance(QStringLiteral("00.00.000.00.00.00.000.000")) + 12);
        view_->setColumnWidth(c, width);
        tableWidth += width;
    }
    view_->horizontalHeader()->setStretchLastSection(true);
    // Every column in view at first.
    resize(std::max(width(), tableWidth + 40), height());

    auto button = [this](const char* name, const char* text, bool checkable) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(checkable);
        return b;
    };
    bar_ = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    btnClear_ = button("btnClear", "Очистить", false);
    btnFilters_ = button("btnFilters", "Фильтры", true);
    btnPause_ = button("btnPause", "Пауза", true);
    btnPin_ = button("btnPin", "Закрепить панель", true);
    cbMaster_ = new QCheckBox(QStringLiteral("Фильтр"), this);
    cbMaster_->setObjectName(QStringLiteral("cbMaster"));
    cbMaster_->setChecked(true);
    auto* view = new QGroupBox(QStringLiteral("Представление"), this);
    view->setObjectName(QStringLiteral("gbView"));
    auto* viewLayout = new QHBoxLayout(view);
    viewLayout->setContentsMargins(6, 0, 6, 0);
    rbHex_ = new QRadioButton(QStringLiteral("Hex"), view);
    rbHex_->setObjectName(QStringLiteral("rbHex"));
    rbDec_ = new QRadioButton(QStringLiteral("Dec"), view);
    rbDec_->setObjectName(QStringLiteral("rbDec"));
    // Only rbHex is connected below. The two buttons share a parent and are auto-exclusive, so
    // choosing Dec unchecks Hex and fires its toggled(false).
    rbHex_->setChecked(true);
    viewLayout->addWidget(rbHex_);
    viewLayout->addWidget(rbDec_);
    cbAutoLimit_ = new QCheckBox(QStringLiteral("Автолимит"), this);
    cbAutoLimit_->setObjectName(QStringLiteral("cbAutoLimit"));
    cbAutoLimit_->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{btnClear_, btnFilters_, btnPause_, btnPin_, cbMaster_, view,
                                                      cbAutoLimit_})
        barLayout->addWidget(w);
    barLayout->addStretch(1);

    filterPanel_ = new QWidget(this);
    filterPanel_->setObjectName(QStringLiteral("pnlFilters"));
    auto* fl = new QHBoxLayout(filterPanel_);
    fl->setContentsMargins(0, 0, 0, 0);
    cbPort_ = new QCheckBox(QStringLiteral("Порт"), filterPanel_);
    cbPort_->setObjectName(QStringLiteral("cbPort"));
    cbPort_->setChecked(true);
    cmbPort_ = new QComboBox(filterPanel_);
    cmbPort_->setObjectName(QStringLiteral("cmbPort"));
    for (int n = 1; n <= kObserverPorts; ++n) cmbPort_->addItem(QStringLiteral("COM%1").arg(n));
    // Set before any signal is connected, so building the window fires no handler. The combo
    // starts on the table's port filter position.
    cmbPort_->setCurrentIndex(table_.filters().portPos);
    cbAddr_ = new QCheckBox(QStringLiteral("Адрес"), filterPanel_);
    cbAddr_->setObjectName(QStringLiteral("cbAddr"));
    spAddr_ = new QSpinBox(filterPanel_);
    spAddr_->setObjectName(QStringLiteral("spAddr"));
    spAddr_->setRange(0, 256);
    cbFunc_ = new QCheckBox(QStringLiteral("Функция"), filterPanel_);
    cbFunc_->setObjectName(QStringLiteral("cbFunc"));
    cmbFunc_ = new QComboBox(filterPanel_);
    cmbFunc_->setObjectName(QStringLiteral("cmbFunc"));
    for (const char* f : kObserverFunctions) cmbFunc_->addItem(QString::fromUtf8(f));
    cbReg_ = new QCheckBox(QStringLiteral("Регистр"), filterPanel_);
    cbReg_->setObjectName(QStringLiteral("cbReg"));
    spReg_ = new QSpinBox(filterPanel_);
    spReg_->setObjectName(QStringLiteral("spReg"));
    spReg_->setRange(0, 65535);
    for (QWidget* w : std::initializer_list<QWidget*>{cbPort_, cmbPort_, cbAddr_, spAddr_, cbFunc_, cmbFunc_, cbReg_,
                                                      spReg_})
        fl->addWidget(w);
    fl->addStretch(1);
    // Opened and closed by the Фильтры button's toggled handler.
    filterPanel_->hide();

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(6, 6, 6, 6);
    layout_->setSpacing(4);
    layout_->addWidget(bar_);
    layout_->addWidget(filterPanel_);
    layout_->addWidget(view_, 1);

    QObject::connect(btnClear_, &QPushButton::clicked, this, [this] {
        // While clearing_ is set, cleanUp() returns at once, which covers the time the table is
        // emptied and the model reset.
        clearing_ = true;
        table_.clear();
        model_->reset();
        clearing_ = false;
    });
    QObject::connect(btnFilters_, &QPushButton::toggled, this, [this](bool on) { filterPanel_->setVisible(on); });
    QObject::connect(btnPause_, &QPushButton::toggled, this, [this](bool on) { table_.setPaused(on); });
    QObject::connect(rbHex_, &QRadioButton::toggled, this, [this](bool hex) {
        table_.setHex(hex);
        model_->reset();
    });
    QObject::connect(cbAutoLimit_, &QCheckBox::toggled, this, [this](bool on) { table_.setAutoLimit(on); });
    // Every filter change re-reads the whole filter panel. Filters act only on requests that
    // arrive later; rows already shown stay.
    for (QCheckBox* c : {cbMaster_, cbPort_, cbAddr_, cbFunc_, cbReg_})
        QObject::connect(c, &QCheckBox::toggled, this, [this] { applyFilters(); });
    // Choosing a port re-targets the window: the table's port and the title follow, then
    // applyFilters reads the same position back from the combo.
    QObject::connect(cmbPort_, &QComboBox::currentIndexChanged, this, [this](int pos) {
        table_.choosePort(pos);
        setWindowTitle(QString::fromStdString(table_.title()));
        applyFilters();
    });
    QObject::connect(cmbFunc_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    QObject::connect(spAddr_, &QSpinBox::valueChanged, this, [this] { applyFilters(); });
    QObject::connect(spReg_, &QSpinBox::valueChanged, this, [this] { applyFilters(); });

    cleanTimer_.setObjectName(QStringLiteral("CleanTimer"));
    cleanTimer_.setInterval(500);
    QObject::connect(&cleanTimer_, &QTimer::timeout, this, [this] { cleanUp(); });
    cleanTimer_.start();
    hideTimer_.setObjectName(QStringLiteral("HideTimer"));
    hideTimer_.setInterval(100);
    QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { autoHide(); });
    hideTimer_.start();

    // Registered only after the view and the model exist, since PortRequest and PortAnswer use
    // both.
    observers_.add(this);
}

// Unregistering here keeps PortObservers from holding on to a deleted window.
TfrmPortObserver::~TfrmPortObserver() { observers_.remove(this); }

void TfrmPortObserver::applyFilters() {
    ObserverFilters& f = table_.filters();
    f.master = cbMaster_->isChecked();
    f.portOn = cbPort_->isChecked();
    f.portPos = cmbPort_->currentIndex();
    f.addrOn = cbAddr_->isChecked();
    f.addr = spAddr_->value();
    f.funcOn = cbFunc_->isChecked();
    f.funcPos = cmbFunc_->currentIndex();
    f.regOn = cbReg_->isChecked();
    f.reg = spReg_->value();
}

void TfrmPortObserver::PortRequest(const driver::TzPortObsRec& rec) {
    // Checks before the insert whether the last row is selected. With rows 0..4 and row 4
    // selected, row 5 is selected after the append, so the view follows new traffic; any other
    // selection stays where it is.
    const QModelIndex current = view_->currentIndex();
    const bool lastSelected = current.isValid() && current.row() == model_->rowCount() - 1;
    // The steady clock times the answer, and the wall clock gives the time the row shows.
    const auto change = table_.request(rec, static_cast<std::int64_t>(platform::monotonicMs()),
                                       std::chrono::system_clock::now());
    if (change == PortObserverTable::Change::None) return;
    // A reused blank row keeps the count at one, so only row 0 is redrawn.
    if (change == PortObserverTable::Change::ReusedFirst)
        model_->rowChanged(0);
    else
        model_->appended();
    if (lastSelected) view_->selectRow(model_->rowCount() - 1);
}

void TfrmPortObserver::PortAnswer(const driver::TzPortObsRec& rec) {
    // Answers pass no filter here. One whose request row is missing returns -1 and changes
    // nothing.
    const int row = table_.answer(rec, static_cast<std::int64_t>(platform::monotonicMs()));
    if (row >= 0) model_->rowChanged(row);
}

void TfrmPortObserver::cleanUp() {
    if (clearing_) return;
    // Removing rows from the top shifts every index, so the whole model is reset instead of
    // removing rows one by one.
    if (table_.cleanUp() > 0) model_->reset();
}

void TfrmPortObserver::setControlsShown(bool shown) {
    // Does nothing when the bar already matches and, when hiding, the filter panel is already
    // closed.
    if (bar_->isVisible() == shown && (shown || !filterPanel_->isVisible())) return;
    btnClear_->setVisible(shown);
    btnFilters_->setVisible(shown);
    btnPause_->setVisible(shown);
    btnPin_->setVisible(shown);
    cbMaster_->setVisible(shown);
    bar_->setVisible(shown);
    if (!shown) {
        // Unchecking Фильтры keeps the button in step with the panel, so the panel stays closed
        // when the bar comes back.
        btnFilters_->setChecked(false);
        filterPanel_->hide();
    }
    // The top margin grows from 6 to 8 px while the bar is hidden.
    layout_->setContentsMargins(6, shown ? 6 : 8, 6, 6);
}

void TfrmPortObserver::autoHide() {
    if (btnPin_->isChecked()) {
        setControlsShown(true);
        return;
    }
    // Controls show only while the cursor, mapped into window coordinates, lies inside the
    // window's rectangle.
    setControlsShown(rect().contains(mapFromGlobal(QCursor::pos())));
}

}  // namespace driver_gui
