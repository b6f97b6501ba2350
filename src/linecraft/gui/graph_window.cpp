/*
 * Plots the values of one tag over time in a small tool window that stays on top. A timer calls
 * AddValue, which stores each sample in points_ and either appends it to the three series (line,
 * bars, points) or rebuilds them. Only the series of the current style is visible, and fitAxes
 * fits the axes to the stored points unless the user has zoomed in. Every window joins a shared
 * GraphList, so menu entries marked "Для всех" or "Все" act on each listed window. A window leaves
 * the list when it closes, before its deferred deletion.
 */
#include "linecraft/gui/graph_window.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGuiApplication>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "gui/prompts.h"
#include "linecraft/gui/dialog_kit.h"
#include "linecraft/tz_tag.h"

namespace linecraft_gui {

namespace {

constexpr int kDefaultUpdateMs = 2000;
constexpr int kDefaultPointSize = 8;
constexpr int kDefaultLineWidth = 1;

// Only the 24 RGB bits are kept for point colours; colorOf puts back full opacity.
linecraft::GraphRgb rgbOf(const QColor& c) { return static_cast<linecraft::GraphRgb>(c.rgb() & 0xFFFFFFu); }
QColor colorOf(linecraft::GraphRgb rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb)); }

// The chart view of a graph window: Ctrl with the right button released
// opens the window's menu; the right button alone undoes the zoom.
class GraphChartView final : public QChartView {
public:
    GraphChartView(QChart* chart, TfrmGraph* owner) : QChartView(chart, owner), owner_(owner) {}

protected:
    // The right-button press was swallowed in mousePressEvent, so the release decides alone: with
    // Ctrl it opens the menu, without Ctrl it undoes the zoom.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            if (event->modifiers().testFlag(Qt::ControlModifier))
                owner_->showMenu(event->globalPosition().toPoint());
            else
                chart()->zoomReset();
            event->accept();
            return;
        }
        QChartView::mouseReleaseEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }

private:
    TfrmGraph* owner_;
};

}  // namespace

// An invalid colour means the colour dialog was cancelled.
std::optional<QColor> QtColorChooser::chooseColor(const QColor& initial, const QString& title) {
    const QColor c = QColorDialog::getColor(initial, parent_, title);
    if (!c.isValid()) return std::nullopt;
    return c;
}

std::optional<QColor> ScriptedColorChooser::chooseColor(const QColor&, const QString&) {
    // asked counts every call, including calls made after the scripted colours have run out.
    ++asked;
    if (colors.empty()) return std::nullopt;
    auto c = colors.front();
    colors.pop_front();
    return c;
}

GraphList::~GraphList() {
    // A copy is walked because deleting an open window removes it from items_ in its destructor.
    const std::vector<TfrmGraph*> left = items_;
    for (TfrmGraph* g : left) delete g;  // each leaves the list in its destructor
}

void GraphList::add(TfrmGraph* g) {
    if (std::find(items_.begin(), items_.end(), g) == items_.end()) items_.push_back(g);
}

void GraphList::remove(const TfrmGraph* g) { std::erase(items_, g); }

// first is moved to the front, and the windows are closed from the back, so first closes last; a
// window deleted meanwhile turns its QPointer null and is skipped.
void GraphList::closeAll(TfrmGraph* first) {
    if (first != nullptr) {
        remove(first);
        items_.insert(items_.begin(), first);
    }
    // Each window leaves the list as it closes; close a copy, last first.
    std::vector<QPointer<TfrmGraph>> order(items_.begin(), items_.end());
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (*it) (*it)->close();
}

// Qt::Tool with WindowStaysOnTopHint keeps the window above the main one.
TfrmGraph::TfrmGraph(GraphList& list, gui::IPrompts& prompts, IColorChooser& colors, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), list_(list), prompts_(prompts), colors_(colors) {
    setObjectName(QStringLiteral("TfrmGraph"));
    setAttribute(Qt::WA_DeleteOnClose);
    BackColor = palette().color(QPalette::Button);

    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setTitle(QString());
    chart_->setBackgroundBrush(BackColor);
    chart_->setMargins(QMargins(2, 2, 2, 2));
    // The three series get the same samples; BarSeries draws each one as a spike up from zero.
    LineSeries = new QLineSeries;
    BarSeries = new QLineSeries;
    PointSeries = new QScatterSeries;
    PointSeries->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    PointSeries->setMarkerSize(kDefaultPointSize);
    PointSeries->setPen(Qt::NoPen);
    chart_->addSeries(LineSeries);
    chart_->addSeries(BarSeries);
    chart_->addSeries(PointSeries);
    axisX_ = new QDateTimeAxis;
    axisX_->setFormat(QStringLiteral("hh:mm:ss"));
    axisX_->setTickCount(3);
    axisLeft_ = new QValueAxis;
    axisRight_ = new QValueAxis;
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisLeft_, Qt::AlignLeft);
    chart_->addAxis(axisRight_, Qt::AlignRight);
    // Each series is attached to both value axes; fitAxes always gives them the same range, so
    // both sides read alike.
    for (QXYSeries* s : {static_cast<QXYSeries*>(LineSeries), static_cast<QXYSeries*>(BarSeries),
                         static_cast<QXYSeries*>(PointSeries)}) {
        s->attachAxis(axisX_);
        s->attachAxis(axisLeft_);
        s->attachAxis(axisRight_);
    }
    setLineWidth(kDefaultLineWidth);
    applyColors();
    // The window starts in the line style.
    BarSeries->setVisible(false);
    PointSeries->setVisible(false);
    fitAxes();

    view_ = new GraphChartView(chart_, this);
    view_->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Before the first poll of the zoom timer, the rubber band is a rectangle.
    applyZoomMode(false);

    setGeometry(kGraphLeft, kGraphTop, kGraphWidth, kGraphHeight);
    buildMenu();
    // The window joins the list in the constructor and leaves it in closeEvent or in the
    // destructor.
    list_.add(this);

    timer_.setInterval(kDefaultUpdateMs);
    connect(&timer_, &QTimer::timeout, this, [this] { AddValue(); });
    timer_.start();
    zoomTimer_.setInterval(kZoomCheckMs);
    connect(&zoomTimer_, &QTimer::timeout, this, [this] {
        // Holding Shift switches the view to horizontal-only zoom; the mode is checked by polling
        // every kZoomCheckMs.
        applyZoomMode(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    zoomTimer_.start();
}

TfrmGraph::~TfrmGraph() {
    // A closed window has left the list already, which may be gone by the
    // time its deferred deletion comes.
    if (!IsClosed) list_.remove(this);
}

// Each pair() makes a submenu with "Текущий", which acts with false, and a second entry that acts
// with true.
void TfrmGraph::buildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("mnuGraph"));
    const auto pair = [this](QMenu* parent, const QString& title, const QString& allText,
                             std::function<void(bool)> act) {
        QMenu* sub = parent->addMenu(title);
        sub->addAction(QStringLiteral("Текущий"), this, [act] { act(false); });
        sub->addAction(allText, this, [act] { act(true); });
    };
    const QString forAll = QStringLiteral("Для всех");
    QMenu* view = menu_->addMenu(QStringLiteral("Вид"));
    pair(view, QStringLiteral("Линии"), forAll, [this](bool all) { setGraphStyle(GraphStyle::Lines, all); });
    pair(view, QStringLiteral("Столбики"), forAll, [this](bool all) { setGraphStyle(GraphStyle::Bars, all); });
    pair(view, QStringLiteral("Точки"), forAll, [this](bool all) { setGraphStyle(GraphStyle::Points, all); });
    pair(menu_, QStringLiteral("Толщина линий"), forAll, [this](bool all) { askLineWidth(all); });
    pair(menu_, QStringLiteral("Размер точек"), forAll, [this](bool all) { askPointSize(all); });
    pair(menu_, QStringLiteral("Цвет графика"), forAll, [this](bool all) { askGraphColor(all); });
    pair(menu_, QStringLiteral("Цвет фона"), forAll, [this](bool all) { askBackColor(all); });
    QMenu* align = menu_->addMenu(QStringLiteral("Выровнять графики"));
    align->addAction(QStringLiteral("Слева"), this, [this] { arrange(linecraft::GraphSide::Left); });
    align->addAction(QStringLiteral("Справа"), this, [this] { arrange(linecraft::GraphSide::Right); });
    align->addAction(QStringLiteral("Вверху"), this, [this] { arrange(linecraft::GraphSide::Top); });
    align->addAction(QStringLiteral("Внизу"), this, [this] { arrange(linecraft::GraphSide::Bottom); });
    const QString everyone = QStringLiteral("Все");
    pair(menu_, QStringLiteral("Очистить"), everyone, [this](bool all) { clearGraphs(all); });
    pair(menu_, QStringLiteral("Закрыть"), everyone, [this](bool all) { closeGraphs(all); });
}

void TfrmGraph::showMenu(const QPoint& globalPos) { menu_->popup(globalPos); }

void TfrmGraph::SetTag(const linecraft::TzTag* tag) {
    tag_ = tag;
    hasTag_ = tag != nullptr;
    // alive_ tracks the tag's lifetime, so AddValue can tell when the tag has been freed without
    // dereferencing it.
    alive_ = tag != nullptr ? tag->liveness() : std::weak_ptr<const void>();
    setWindowTitle(tag != nullptr ? q(tag->OPCName) : QString());
}

// Intervals below 1 ms are raised to 1.
void TfrmGraph::SetUpdateTime(int ms) { timer_.setInterval(std::max(ms, 1)); }

// Takes one sample each time the timer fires. A closed window or one without a tag does nothing.
void TfrmGraph::AddValue() {
    if (IsClosed || !hasTag_) return;
    if (alive_.expired()) {
        // The tag was freed with its device or line: nothing left to plot.
        tag_ = nullptr;
        hasTag_ = false;
        // close() stops both timers and removes the window from the list; WA_DeleteOnClose then
        // deletes it.
        close();
        return;
    }
    LastValue = tag_->Value;
    // clock, when set, supplies the time of the sample instead of the system clock.
    const QDateTime at = clock ? clock() : QDateTime::currentDateTime();
    const linecraft::GraphPoint p{static_cast<double>(at.toMSecsSinceEpoch()),
                                  LastValue, rgbOf(GraphColor)};
    // When points_.add returns nonzero, or any stored point has its own colour, the series are
    // rebuilt from points_; otherwise the sample is only appended.
    if (points_.add(p) > 0 || offColor_) {
        rebuildSeries();
    } else {
        appendToSeries(p);
    }
    fitAxes();
}

// A bar at (t, 5) is the three points (t, 0), (t, 5), (t, 0), so the joined line draws a vertical
// spike up from zero and back.
void TfrmGraph::appendToSeries(const linecraft::GraphPoint& p) {
    LineSeries->append(p.x, p.y);
    BarSeries->append(p.x, 0);
    BarSeries->append(p.x, p.y);
    BarSeries->append(p.x, 0);
    PointSeries->append(p.x, p.y);
}

// Replaces all three series from points_, then colours each point whose colour differs from
// GraphColor, on the line and point series only. offColor_ records whether any point has its own
// colour, which makes AddValue keep rebuilding.
void TfrmGraph::rebuildSeries() {
    QList<QPointF> line;
    QList<QPointF> bars;
    line.reserve(static_cast<qsizetype>(points_.points().size()));
    bars.reserve(static_cast<qsizetype>(points_.points().size() * 3));
    for (const auto& p : points_.points()) {
        line.append({p.x, p.y});
        bars.append({p.x, 0});
        bars.append({p.x, p.y});
        bars.append({p.x, 0});
    }
    LineSeries->replace(line);
    BarSeries->replace(bars);
    PointSeries->replace(line);
    LineSeries->clearPointsConfiguration();
    PointSeries->clearPointsConfiguration();
    offColor_ = false;
    const auto base = rgbOf(GraphColor);
    int i = 0;
    for (const auto& p : points_.points()) {
        if (p.color != base) {
            offColor_ = true;
            LineSeries->setPointConfiguration(i, QXYSeries::PointConfiguration::Color, colorOf(p.color));
            PointSeries->setPointConfiguration(i, QXYSeries::PointConfiguration::Color, colorOf(p.color));
        }
        ++i;
    }
}

void TfrmGraph::fitAxes() {
    // When zoomed, the user's view is left alone.
    if (chart_->isZoomed()) return;
    const auto& pts = points_.points();
    const double now = static_cast<double>(QDateTime::currentDateTime().toMSecsSinceEpoch());
    // With no points, the axes show the last 60 s and the values 0..1.
    double x0 = pts.empty() ? now - 60000 : pts.front().x;
    double x1 = pts.empty() ? now : pts.back().x;
    // Spans shorter than one second are widened back to one second before the last point.
    if (x1 - x0 < 1000) x0 = x1 - 1000;
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (const auto& p : pts) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
    }
    if (pts.empty()) {
        lo = 0;
        hi = 1;
    }
    // In bar style the range always includes zero, so every bar can be seen from its base.
    if (style_ == GraphStyle::Bars) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    // A flat run, such as all samples at 20, gets the range 19..21.
    if (hi - lo < 1e-9) {
        lo -= 1;
        hi += 1;
    }
    // 10 pixels of room above and below the points.
    const double plotHeight = std::max(chart_->plotArea().height(), 40.0);
    const double pad = (hi - lo) * kAxisOffsetPx / plotHeight;
    axisX_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)),
                     QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x1)));
    axisLeft_->setRange(lo - pad, hi + pad);
    axisRight_->setRange(lo - pad, hi + pad);
}

void TfrmGraph::applyColors() {
    QPen pen = LineSeries->pen();
    pen.setColor(GraphColor);
    LineSeries->setPen(pen);
    QPen barPen = BarSeries->pen();
    barPen.setColor(GraphColor);
    // Bars are drawn at least 2 px wide, even when the line width is 1.
    barPen.setWidth(std::max(pen.width(), 2));
    BarSeries->setPen(barPen);
    PointSeries->setColor(GraphColor);
    // Markers are filled with no outline, so only their fill shows the colour.
    PointSeries->setPen(Qt::NoPen);
}

void TfrmGraph::Clear() {
    points_.clear();
    offColor_ = false;
    rebuildSeries();
    fitAxes();
}

void TfrmGraph::CloseAll() { list_.closeAll(this); }

// IsClosed is set and the window leaves the list here, so the later deferred destructor does not
// touch a list that may no longer exist.
void TfrmGraph::closeEvent(QCloseEvent* event) {
    timer_.stop();
    zoomTimer_.stop();
    IsClosed = true;
    list_.remove(this);
    QWidget::closeEvent(event);
}

// With all set, the result is a copy of every listed window, this one included.
std::vector<TfrmGraph*> TfrmGraph::targets(bool all) {
    if (!all) return {this};
    return list_.items();
}

// Hides all three series and shows the one for the style, then refits because the bar style
// changes the value range.
void TfrmGraph::setGraphStyle(GraphStyle style, bool all) {
    for (TfrmGraph* g : targets(all)) {
        g->LineSeries->setVisible(false);
        g->BarSeries->setVisible(false);
        g->PointSeries->setVisible(false);
        g->style_ = style;
        switch (style) {
            case GraphStyle::Lines: g->LineSeries->setVisible(true); break;
            case GraphStyle::Bars: g->BarSeries->setVisible(true); break;
            case GraphStyle::Points: g->PointSeries->setVisible(true); break;
        }
        g->fitAxes();
    }
}

int TfrmGraph::lineWidth() const { return LineSeries->pen().width(); }
int TfrmGraph::pointSize() const { return static_cast<int>(PointSeries->markerSize()); }

void TfrmGraph::setLineWidth(int width) {
    QPen pen = LineSeries->pen();
    pen.setWidth(width);
    LineSeries->setPen(pen);
    applyColors();
}

void TfrmGraph::setPointSize(int size) { PointSeries->setMarkerSize(size); }

// The prompt starts from this window's width; a cancelled prompt, or text that graphSizeInput
// refuses, changes nothing. The accepted value is applied to the targets.
void TfrmGraph::askLineWidth(bool all) {
    const int shown = lineWidth();
    const auto typed = prompts_.textInput(QStringLiteral("Толщина линий"), QStringLiteral("Введите новое значение"),
                                          QString::number(shown));
    if (!typed) return;
    const auto width = linecraft::graphSizeInput(u8(*typed), shown);
    if (!width) return;
    for (TfrmGraph* g : targets(all)) g->setLineWidth(*width);
}

void TfrmGraph::askPointSize(bool all) {
    const int shown = pointSize();
    const auto typed = prompts_.textInput(QStringLiteral("Размер точек"), QStringLiteral("Введите новое значение"),
                                          QString::number(shown));
    if (!typed) return;
    const auto size = linecraft::graphSizeInput(u8(*typed), shown);
    if (!size) return;
    for (TfrmGraph* g : targets(all)) g->setPointSize(*size);
}

void TfrmGraph::changeGraphColor(const QColor& from, const QColor& to) {
    // Only points with the old base colour are recoloured; points that had their own colour keep
    // it.
    points_.recolor(rgbOf(from), rgbOf(to));
    GraphColor = to;
    applyColors();
    rebuildSeries();
}

void TfrmGraph::askGraphColor(bool all) {
    const auto chosen = colors_.chooseColor(LineSeries->pen().color(), QStringLiteral("Цвет графика"));
    if (!chosen) return;
    // Each window passes its own current colour, so windows with different colours all change to
    // the chosen one.
    for (TfrmGraph* g : targets(all)) g->changeGraphColor(g->GraphColor, *chosen);
}

void TfrmGraph::setBackColor(const QColor& color) {
    BackColor = color;
    chart_->setBackgroundBrush(color);
}

void TfrmGraph::askBackColor(bool all) {
    const auto chosen = colors_.chooseColor(BackColor, QStringLiteral("Цвет фона"));
    if (!chosen) return;
    for (TfrmGraph* g : targets(all)) g->setBackColor(*chosen);
}

void TfrmGraph::arrange(linecraft::GraphSide side) {
    // workArea, when set, replaces the screen under the window's centre.
    const linecraft::ScreenRect area = workArea ? workArea() : workAreaAt(frameGeometry().center());
    const auto& windows = list_.items();
    const auto places = linecraft::arrangeGraphs(side, static_cast<int>(windows.size()), area);
    // Windows are placed in list order; if arrangeGraphs gives fewer places than there are
    // windows, the extra windows stay where they are.
    for (std::size_t i = 0; i < windows.size() && i < places.size(); ++i)
        windows[i]->setGeometry(places[i].x, places[i].y, places[i].width, places[i].height);
}

void TfrmGraph::clearGraphs(bool all) {
    for (TfrmGraph* g : targets(all)) g->Clear();
}

void TfrmGraph::closeGraphs(bool all) {
    // Closing all goes through CloseAll, so this window closes last.
    if (all)
        CloseAll();
    else
        close();
}

void TfrmGraph::applyZoomMode(bool shiftHeld) {
    const auto bands = view_->findChildren<QRubberBand*>();
    // With no rubber band yet, all_of gives true; a band without a style sheet forces the mode to
    // be set again.
    const bool styled = std::all_of(bands.begin(), bands.end(), [](QRubberBand* b) { return !b->styleSheet().isEmpty(); });
    if (zoomModeSet_ && horizontalZoom_ == shiftHeld && styled) return;
    zoomModeSet_ = true;
    horizontalZoom_ = shiftHeld;
    view_->setRubberBand(shiftHeld ? QChartView::HorizontalRubberBand : QChartView::RectangleRubberBand);
    // The bands are searched again after setRubberBand, since it may replace or create the band.
    // The horizontal band gets a grey fill, while the rectangle band stays see-through.
    for (auto* band : view_->findChildren<QRubberBand*>()) {
        band->setStyleSheet(shiftHeld ? QStringLiteral("border: 2px solid navy; background: rgb(128, 128, 128);")
                                      : QStringLiteral("border: 2px solid navy; background: transparent;"));
    }
}

}  // namespace linecraft_gui
