#pragma once
// TfrmGraph: a small window on top that plots one tag's value against the
// time of day while the live values are asked for, and GraphList, the
// open graph windows in order (the main window owns the list; a window
// joins it when made and leaves it when closed).
//
// A window holds its tag's liveness handle, not the tag: lines, devices and
// tags are freed under it ("Удалить устройство", a reload of the lines), so
// each tick first looks whether the tag still lives and closes the window
// when it is gone. Each window keeps the newest 50,000 points.
//
// The chart draws the same points three ways (lines, a comb of bars, points)
// and shows one of them. Ctrl with a right click opens the menu; a right
// click alone undoes the zoom. The menu's boxes go through gui::IPrompts and
// IColorChooser, so tests answer them. A closed window deletes itself.

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "linecraft/graph_rules.h"

class QMenu;

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace gui {
class IPrompts;
}  // namespace gui

namespace linecraft {
class TzTag;
}  // namespace linecraft

namespace linecraft_gui {

class TfrmGraph;

// The colour dialog, behind an interface so tests script it.
class IColorChooser {
public:
    virtual ~IColorChooser() = default;
    virtual std::optional<QColor> chooseColor(const QColor& initial, const QString& title) = 0;
};

class QtColorChooser final : public IColorChooser {
public:
    explicit QtColorChooser(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<QColor> chooseColor(const QColor& initial, const QString& title) override;

private:
    QWidget* parent_;
};

// For tests: colours from a queue (empty: cancelled); counts the requests.
class ScriptedColorChooser final : public IColorChooser {
public:
    std::deque<std::optional<QColor>> colors;
    int asked = 0;
    std::optional<QColor> chooseColor(const QColor& initial, const QString& title) override;
};

class GraphList {
public:
    GraphList() = default;
    GraphList(const GraphList&) = delete;
    GraphList& operator=(const GraphList&) = delete;
    // Windows still open go with the list (they must not outlive it).
    ~GraphList();

    const std::vector<TfrmGraph*>& items() const { return items_; }
    void add(TfrmGraph* g);
    void remove(const TfrmGraph* g);
    // `first` goes to the front, then every window closes, last to first.
    void closeAll(TfrmGraph* first = nullptr);

private:
    std::vector<TfrmGraph*> items_;
};

enum class GraphStyle { Lines = 0, Bars = 1, Points = 2 };

inline constexpr int kGraphLeft = 500;
inline constexpr int kGraphTop = 500;
inline constexpr int kGraphWidth = 300;
inline constexpr int kGraphHeight = 130;
inline constexpr int kZoomCheckMs = 50;
inline constexpr int kAxisOffsetPx = 10;

class TfrmGraph final : public QWidget {
public:
    TfrmGraph(GraphList& list, gui::IPrompts& prompts, IColorChooser& colors, QWidget* parent = nullptr);
    ~TfrmGraph() override;

    // Fields as the rest of the configurator reads them.
    bool IsClosed = false;
    QColor BackColor;
    QColor GraphColor{0, 128, 0};
    QColor GraphColorErr{255, 0, 0};
    double LastValue = 0;

    void SetTag(const linecraft::TzTag* tag);
    void SetUpdateTime(int ms);
    int updateTime() const { return timer_.interval(); }
    // One point of the tag's current value (the point timer's tick).
    void AddValue();
    void Clear();
    void CloseAll();

    // The menu's actions; `all` acts on every open graph window.
    void setGraphStyle(GraphStyle style, bool all);
    void askLineWidth(bool all);
    void askPointSize(bool all);
    void askGraphColor(bool all);
    void askBackColor(bool all);
    void arrange(linecraft::GraphSide side);
    void clearGraphs(bool all);
    void closeGraphs(bool all);

    GraphStyle graphStyle() const { return style_; }
    int lineWidth() const;
    int pointSize() const;
    void setLineWidth(int width);
    void setPointSize(int size);
    // In this window: each point of colour `from` takes `to`; GraphColor
    // becomes `to`.
    void changeGraphColor(const QColor& from, const QColor& to);
    void setBackColor(const QColor& color);
    // Shift held: the zoom acts horizontally and its rectangle is filled.
    void applyZoomMode(bool shiftHeld);
    bool horizontalZoom() const { return horizontalZoom_; }

    const linecraft::GraphPoints& points() const { return points_; }
    QLineSeries* LineSeries = nullptr;
    QLineSeries* BarSeries = nullptr;  // three points per bar: base, top, base
    QScatterSeries* PointSeries = nullptr;
    QChart* chart() const { return chart_; }
    QChartView* chartView() const { return view_; }
    QMenu* menu() const { return menu_; }
    void showMenu(const QPoint& globalPos);

    // The time of a new point (default: now), for pictures and tests.
    std::function<QDateTime()> clock;
    // The work area that "Выровнять графики" uses (default: the screen's).
    std::function<linecraft::ScreenRect()> workArea;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void appendToSeries(const linecraft::GraphPoint& p);
    void rebuildSeries();
    void fitAxes();
    void applyColors();
    std::vector<TfrmGraph*> targets(bool all);

    GraphList& list_;
    gui::IPrompts& prompts_;
    IColorChooser& colors_;
    const linecraft::TzTag* tag_ = nullptr;
    std::weak_ptr<const void> alive_;
    bool hasTag_ = false;
    QTimer timer_;
    QTimer zoomTimer_;
    linecraft::GraphPoints points_;
    bool offColor_ = false;  // some point's colour is not GraphColor
    GraphStyle style_ = GraphStyle::Lines;
    bool horizontalZoom_ = false;
    bool zoomModeSet_ = false;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QDateTimeAxis* axisX_ = nullptr;
    QValueAxis* axisLeft_ = nullptr;
    QValueAxis* axisRight_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace linecraft_gui
