// The value graph windows offscreen: points reach the three series, the
// menu's actions on one window and on all, closing in order, and a window
// whose tag is freed under it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QMenu>
#include <QPointer>
#include <QRubberBand>
#include <QTest>
#include <QScatterSeries>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "gui/prompts.h"
#include "linecraft/gui/dialog_screenshots.h"
#include "linecraft/gui/graph_window.h"
#include "linecraft/tz_device.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_tag.h"

namespace {

using linecraft_gui::GraphStyle;
using linecraft_gui::TfrmGraph;

// Drives graph windows offscreen against a shared GraphList, with scripted prompts and colour
// choosers standing in for the dialogs so that answers can be queued. The fixture opens windows on
// one tag with a clock that advances a second per reading, and TearDown closes every window in the
// list and then runs the deferred deletions, so no window outlives the fixture's tag and list. The
// tests cover how one value reaches the line, bar and point series, menu actions applied to one
// window or to all, arranging, the closing order, deletion after a list ends, and a tag freed
// while its window is still open.
void flushDeletes() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class GraphWindowTest : public ::testing::Test {
protected:
    // Each new window registers itself in graphs, which is how the menu's "all" actions and
    // closeAll find it.
    TfrmGraph* open(const linecraft::TzTag* tag) {
        auto* g = new TfrmGraph(graphs, prompts, colors);
        g->SetTag(tag);
        // Each reading takes a time one second after the previous one, so successive points never
        // share an x value.
        g->clock = [this] {
            at = at.addSecs(1);
            return at;
        };
        return g;
    }
    void TearDown() override {
        graphs.closeAll();
        flushDeletes();
    }

    // Declared before the others, so the clock starts from the current time when the fixture is
    // built.
    QDateTime at = QDateTime::currentDateTime();
    gui::ScriptedPrompts prompts;
    linecraft_gui::ScriptedColorChooser colors;
    linecraft_gui::GraphList graphs;
    linecraft::TzTagModbus tag;
};

TEST_F(GraphWindowTest, StartsAsASmallToolWindowOnTop) {
    tag.OPCName = "Boiler.Temp";
    TfrmGraph* g = open(&tag);
    EXPECT_EQ(g->windowTitle(), QStringLiteral("Boiler.Temp"));
    EXPECT_TRUE(g->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(g->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // A new window opens at 500,500 with a size of 300 by 130.
    EXPECT_EQ(g->geometry(), QRect(500, 500, 300, 130));
    EXPECT_EQ(g->GraphColor, QColor(0, 128, 0));
    EXPECT_EQ(g->GraphColorErr, QColor(255, 0, 0));
    EXPECT_FALSE(g->chart()->legend()->isVisible());
    EXPECT_TRUE(g->LineSeries->isVisible());
    EXPECT_FALSE(g->BarSeries->isVisible());
    EXPECT_FALSE(g->PointSeries->isVisible());
    g->SetUpdateTime(5000);
    EXPECT_EQ(g->updateTime(), 5000);
    ASSERT_EQ(graphs.items().size(), 1u);
    // The menu's first level.
    QStringList titles;
    for (QAction* a : g->menu()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Вид"), QString::fromUtf8("Толщина линий"),
                                   QString::fromUtf8("Размер точек"), QString::fromUtf8("Цвет графика"),
                                   QString::fromUtf8("Цвет фона"), QString::fromUtf8("Выровнять графики"),
                                   QString::fromUtf8("Очистить"), QString::fromUtf8("Закрыть")}));
}

TEST_F(GraphWindowTest, APointReachesAllThreeSeriesAndAStyleSwitchKeepsThem) {
    TfrmGraph* g = open(&tag);
    tag.Value = 12.5;
    g->AddValue();
    tag.Value = -3;
    g->AddValue();
    EXPECT_EQ(g->LastValue, -3);
    ASSERT_EQ(g->LineSeries->count(), 2);
    EXPECT_EQ(g->PointSeries->count(), 2);
    // The bar series holds three points per value, going from the base to the value and back, so
    // two values give 6 points.
    EXPECT_EQ(g->BarSeries->count(), 6);  // base, top, base per point
    EXPECT_EQ(g->LineSeries->at(0).y(), 12.5);
    EXPECT_EQ(g->BarSeries->at(1).y(), 12.5);
    EXPECT_EQ(g->PointSeries->at(1).y(), -3);

    // The second argument chooses between this window (false) and every window in the list (true).
    // Switching style only hides and shows the series; the points are kept.
    g->setGraphStyle(GraphStyle::Points, false);
    EXPECT_FALSE(g->LineSeries->isVisible());
    EXPECT_TRUE(g->PointSeries->isVisible());
    EXPECT_EQ(g->LineSeries->count(), 2);
    g->setGraphStyle(GraphStyle::Bars, false);
    EXPECT_TRUE(g->BarSeries->isVisible());
    EXPECT_FALSE(g->PointSeries->isVisible());
    EXPECT_EQ(g->PointSeries->count(), 2);

    g->clearGraphs(false);
    EXPECT_EQ(g->LineSeries->count(), 0);
    EXPECT_EQ(g->BarSeries->count(), 0);
}

TEST_F(GraphWindowTest, WidthAndSizeChangeOnlyToAnotherWholeNumberForOneOrAll) {
    TfrmGraph* a = open(&tag);
    TfrmGraph* b = open(&tag);
    const int width = a->lineWidth();
    // Each ask takes the next queued text. The current width, "abc" and "999" all leave the width
    // unchanged; "4" with true changes both windows.
    prompts.texts = {QString::number(width), QStringLiteral("abc"), QStringLiteral("999"), QStringLiteral("4")};
    a->askLineWidth(false);
    a->askLineWidth(false);
    a->askLineWidth(false);
    EXPECT_EQ(a->lineWidth(), width);
    a->askLineWidth(true);
    EXPECT_EQ(a->lineWidth(), 4);
    EXPECT_EQ(b->lineWidth(), 4);
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown().front().title, QString::fromUtf8("Толщина линий"));
    EXPECT_EQ(prompts.shown().front().text, QString::fromUtf8("Введите новое значение"));

    prompts.texts = {QStringLiteral("12")};
    b->askPointSize(false);
    EXPECT_EQ(b->pointSize(), 12);
    // With false only b changes its point size.
    EXPECT_NE(a->pointSize(), 12);
}

TEST_F(GraphWindowTest, ColourChangeKeepsPointsOfOtherColours) {
    TfrmGraph* g = open(&tag);
    g->AddValue();
    g->AddValue();
    // A point drawn in another colour before (e.g. by an earlier change in
    // another window's list) must keep it.
    g->changeGraphColor(QColor(0, 128, 0), QColor(10, 20, 30));
    g->GraphColor = QColor(0, 128, 0);
    g->AddValue();
    colors.colors = {QColor(0, 0, 255)};
    // Choosing blue recolours only the green point; 0x0A141E is 10,20,30 packed as RGB.
    g->askGraphColor(false);
    const auto& pts = g->points().points();
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0].color, 0x0A141Eu);
    EXPECT_EQ(pts[1].color, 0x0A141Eu);
    EXPECT_EQ(pts[2].color, 0x0000FFu);
    EXPECT_EQ(g->GraphColor, QColor(0, 0, 255));
    // The scatter series draws the kept points in their own colour.
    const auto config = g->PointSeries->pointConfiguration(0);
    // The first scatter point gets its own configured colour, so points of other colours stay
    // visible.
    EXPECT_EQ(config.value(QXYSeries::PointConfiguration::Color).value<QColor>(), QColor(10, 20, 30));
    // Cancelled: nothing changes.
    g->askGraphColor(false);
    EXPECT_EQ(g->GraphColor, QColor(0, 0, 255));
}

TEST_F(GraphWindowTest, ArrangeFourAlongTheTopOfTheWorkArea) {
    std::vector<TfrmGraph*> windows;
    for (int i = 0; i < 4; ++i) windows.push_back(open(&tag));
    for (auto* w : windows) w->workArea = [] { return linecraft::ScreenRect{0, 0, 1920, 1040}; };
    // Arranging from any window moves every window in list order, not only the one asked.
    windows[2]->arrange(linecraft::GraphSide::Top);
    const int lefts[] = {192, 586, 980, 1374};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(windows[i]->geometry(), QRect(lefts[i], 104, 384, 130)) << i;
    windows[0]->arrange(linecraft::GraphSide::Bottom);
    EXPECT_EQ(windows[3]->geometry().top(), 858);
    windows[0]->arrange(linecraft::GraphSide::Right);
    // Four windows on the right share 832 pixels: 832/4 = 208 each, and the second starts at 104 +
    // 208 + 10.
    EXPECT_EQ(windows[1]->geometry(), QRect(1344, 104 + 208 + 10, 300, 208));
}

TEST_F(GraphWindowTest, CloseAllPutsThisWindowFirstAndClosesLastToFirst) {
    TfrmGraph* a = open(&tag);
    TfrmGraph* b = open(&tag);
    TfrmGraph* c = open(&tag);
    std::vector<QString> closed;
    for (TfrmGraph* g : {a, b, c}) {
        g->setObjectName(g == a ? "a" : g == b ? "b" : "c");
        QObject::connect(g, &QObject::destroyed, [&closed](QObject* o) { closed.push_back(o->objectName()); });
    }
    // b is moved to the front of the list and the list is closed from last to first, so c goes
    // first, then a, and b last.
    b->closeGraphs(true);
    flushDeletes();
    EXPECT_EQ(closed, (std::vector<QString>{"c", "a", "b"}));
    EXPECT_TRUE(graphs.items().empty());
}

TEST_F(GraphWindowTest, ClosingOneLeavesTheListAndStopsPlotting) {
    TfrmGraph* a = open(&tag);
    QPointer<TfrmGraph> b = open(&tag);
    // IsClosed is set and the window leaves the list at once, while its deletion waits for the
    // deferred delete.
    b->closeGraphs(false);
    EXPECT_TRUE(b->IsClosed);
    ASSERT_EQ(graphs.items().size(), 1u);
    EXPECT_EQ(graphs.items().front(), a);
    flushDeletes();
    EXPECT_TRUE(b.isNull());
}

TEST_F(GraphWindowTest, WindowsStillOpenGoWithTheirList) {
    QPointer<TfrmGraph> left;
    QPointer<TfrmGraph> closed;
    {
        gui::ScriptedPrompts ownPrompts;
        linecraft_gui::ScriptedColorChooser ownColors;
        linecraft_gui::GraphList ownList;
        left = new TfrmGraph(ownList, ownPrompts, ownColors);
        left->SetTag(&tag);
        closed = new TfrmGraph(ownList, ownPrompts, ownColors);
        // close() only posts the deletion, so this window outlives its list.
        closed->close();  // its deletion waits for the loop
    }
    // The list's end deletes the window that is still open right away.
    EXPECT_TRUE(left.isNull());
    ASSERT_FALSE(closed.isNull());
    // The posted deletion runs after the list is gone and must still succeed.
    flushDeletes();  // after its list is gone
    EXPECT_TRUE(closed.isNull());
}

TEST_F(GraphWindowTest, FreeingTheTagsDeviceClosesTheGraph) {
    linecraft::TzLineModbus line;
    linecraft::TzDevice* device = line.AddDevice(5);
    ASSERT_NE(device, nullptr);
    linecraft::TzTag* deviceTag = device->AddTag();
    ASSERT_NE(deviceTag, nullptr);
    deviceTag->OPCName = "Dev5.Level";
    deviceTag->Value = 7;
    QPointer<TfrmGraph> g = open(deviceTag);
    g->AddValue();
    EXPECT_EQ(g->LastValue, 7);

    // Removing the device frees the tag the window points to.
    line.RemoveDevice(5);  // "Удалить устройство"
    // The next reading notices the freed tag and closes the window instead of reading from it.
    g->AddValue();         // the next tick
    ASSERT_FALSE(g.isNull());
    EXPECT_TRUE(g->IsClosed);
    EXPECT_TRUE(graphs.items().empty());
    flushDeletes();
    EXPECT_TRUE(g.isNull());
}

TEST_F(GraphWindowTest, ShiftZoomsHorizontallyWithAGreyRectangle) {
    TfrmGraph* g = open(&tag);
    // true selects horizontal zoom: the rubber band spans only the x axis and gets a grey fill
    // with a navy border.
    g->applyZoomMode(true);
    EXPECT_TRUE(g->horizontalZoom());
    EXPECT_EQ(g->chartView()->rubberBand(), QChartView::HorizontalRubberBand);
    const auto bands = g->chartView()->findChildren<QRubberBand*>();
    ASSERT_FALSE(bands.isEmpty());
    EXPECT_TRUE(bands.front()->styleSheet().contains(QStringLiteral("rgb(128, 128, 128)")));
    EXPECT_TRUE(bands.front()->styleSheet().contains(QStringLiteral("2px solid navy")));
    g->applyZoomMode(false);
    EXPECT_EQ(g->chartView()->rubberBand(), QChartView::RectangleRubberBand);
    // In normal mode the band's fill turns transparent.
    EXPECT_TRUE(bands.front()->styleSheet().contains(QStringLiteral("transparent")));
}

TEST_F(GraphWindowTest, MenuOpensOnCtrlAndTheRightButtonOnly) {
    TfrmGraph* g = open(&tag);
    g->show();
    QWidget* area = g->chartView()->viewport();
    const QPoint at(40, 40);
    // A right click without Ctrl must not open the menu.
    QTest::mousePress(area, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(area, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_FALSE(g->menu()->isVisible());
    QTest::mousePress(area, Qt::RightButton, Qt::ControlModifier, at);
    QTest::mouseRelease(area, Qt::RightButton, Qt::ControlModifier, at);
    EXPECT_TRUE(g->menu()->isVisible());
    g->menu()->hide();
}

TEST(LinecraftScreenshots, EveryDialogAndEachGraphStyleIsWritten) {
    // LINECRAFT_SHOTS_DIR keeps the pictures for a look.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keep = qEnvironmentVariable("LINECRAFT_SHOTS_DIR");
    QStringList written;
    // Pictures go to a temporary folder unless LINECRAFT_SHOTS_DIR names one to keep them in.
    ASSERT_TRUE(linecraft_gui::saveDialogScreenshots(keep.isEmpty() ? dir.path() : keep, written));
    // Fourteen pictures are expected, and each written file must be non-empty.
    EXPECT_EQ(written.size(), 14);
    for (const QString& path : written) EXPECT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
}

}  // namespace
