// The buddy tree as the main window shows it, fed through the buddy list's record handlers:
// "+BL" with 5,000 buddies, then 10,000 "+LOn"/"+LOff". The yardstick is the same tree kept by
// a plain QTreeWidget in the same run, with the toolkit used at its best (items found through
// a hash, rows through a binary search, sorted insertion): what the toolkit itself costs.
// Both trees are shown and repainted after every 100 changes and at the end, as the event loop
// would paint between the dispatcher's slices.
//
// A second pair measures one presence change on a tree of 50 and of 5,000 buddies; the name
// index keeps it from growing with the tree. With a repaint after every single change the
// toolkit's own relayout of the whole tree shows, in the QTreeWidget the same way.
//
// Prints the ratios at the end: tree against yardstick (goal at most 2) and a change at 5,000
// against one at 50 (goal at most 2).

#include "common/ratioreport.h"
#include "contacts/buddylist.h"
#include "contacts/buddytreeview.h"
#include "desktop/desktopservices.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "wire/wirecodec.h"

#include <QApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ListSize = 5000;
constexpr int PresenceChanges = 10000;
constexpr int PaintEvery = 100;

class SilentMessages : public MessageService {
public:
    int ShowMessage(const QString&, int, const QString&, QObject*) override { return MsgBox::Ok; }
};
class SilentSounds : public SoundPlayer {
public:
    void PlaySoundFile(const QString& path) override { benchmark::DoNotOptimize(path.size()); }
};
class FixedClock : public Clock {
public:
    QDateTime now() const override { return QDateTime(); }
    QString timeOfDayText() const override { return QStringLiteral("10:02:11"); }
};

// Buddy names as people pick them: letters and digits, 5 to 12 characters, all different.
const QStringList& names(int count) {
    static std::map<int, QStringList> made;
    QStringList& list = made[count];
    if (list.isEmpty()) {
        QRandomGenerator random(count);
        QSet<QString> seen;
        const QString letters =
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        while (list.size() < count) {
            QString name;
            const int length = 5 + int(random.bounded(8));
            for (int i = 0; i < length; ++i)
                name += letters[int(random.bounded(letters.size()))];
            if (!seen.contains(name.toUpper())) {
                seen.insert(name.toUpper());
                list << name;
            }
        }
    }
    return list;
}

QString buddyList(int count) {
    QList<QPair<bool, QString>> entries;
    const QStringList& all = names(count);
    for (int i = 0; i < count; ++i)
        entries.append({i % 3 == 0, all[i]});
    return BuildBuddyList(entries);
}

struct Change {
    int buddy;
    bool online;
};
std::vector<Change> changes(int buddies, int count) {
    std::vector<Change> all;
    QRandomGenerator random(quint32(buddies * 7 + count));
    for (int i = 0; i < count; ++i)
        all.push_back({int(random.bounded(buddies)), random.bounded(2) == 1});
    return all;
}

// The client's side: the buddy list's handlers and the main window's tree view.
struct ClientTree {
    SilentMessages messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    ClientSettings settings;
    SilentSounds sounds;
    FixedClock clock;
    BuddyList list{session, reporter, settings, sounds, clock};
    BuddyTreeView view{list.model()};

    ClientTree() {
        settings.UserLoginEnabled = 1;
        settings.UserLogoutEnabled = 1;
        settings.UserLogin = QStringLiteral("UserLogin.wav");
        settings.UserLogout = QStringLiteral("UserLogout.wav");
        view.resize(240, 452);
        view.show();
        list.ResetBuddyTree();
        view.viewport()->repaint();
    }
    void presence(const QString& name, bool online) {
        if (online)
            list.HandleLOn(name);
        else
            list.HandleLOff(name);
    }
    void paint() { view.viewport()->repaint(); }
};

// The yardstick: a plain QTreeWidget with the same two groups and the same order.
struct WidgetTree {
    QTreeWidget tree;
    QTreeWidgetItem* groups[2] = {};
    QHash<QString, QTreeWidgetItem*> items;

    WidgetTree() {
        tree.setHeaderHidden(true);
        tree.setUniformRowHeights(true);
        tree.resize(240, 452);
        tree.show();
    }
    // The tree's order (letter case ignored first, then kept), with the toolkit's own
    // comparison.
    static bool less(const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    }
    static int sortedRow(QTreeWidgetItem* group, const QString& text) {
        int low = 0, high = group->childCount();
        while (low < high) {
            const int mid = (low + high) / 2;
            if (less(group->child(mid)->text(0), text))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
    void build(int count) {
        tree.clear();
        items.clear();
        groups[0] = new QTreeWidgetItem(&tree, {BuddyTreeModel::OnlineGroupText});
        groups[1] = new QTreeWidgetItem(&tree, {BuddyTreeModel::OfflineGroupText});
        QList<QTreeWidgetItem*> children[2];
        const QStringList& all = names(count);
        for (int i = 0; i < count; ++i) {
            auto* item = new QTreeWidgetItem({all[i]});
            items.insert(all[i].toUpper(), item);
            children[i % 3 == 0 ? 0 : 1].append(item);
        }
        for (int g = 0; g < 2; ++g) {
            std::sort(children[g].begin(), children[g].end(),
                      [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                          return less(a->text(0), b->text(0));
                      });
            groups[g]->addChildren(children[g]);
            groups[g]->setExpanded(true);
        }
    }
    void presence(const QString& name, bool online) {
        QTreeWidgetItem* item = items.value(name.toUpper());
        QTreeWidgetItem* from = item->parent();
        from->takeChild(sortedRow(from, item->text(0)));
        item->setText(0, name);
        QTreeWidgetItem* to = groups[online ? 0 : 1];
        to->insertChild(sortedRow(to, name), item);
    }
    void paint() { tree.viewport()->repaint(); }
};

void ClientBuddyTree(benchmark::State& state) {
    ClientTree client;
    const QString list = buddyList(ListSize);
    const QStringList& all = names(ListSize);
    const std::vector<Change> moves = changes(ListSize, PresenceChanges);
    for (auto _ : state) {
        client.list.HandleBL(list);
        client.paint();
        int n = 0;
        for (const Change& change : moves) {
            client.presence(all[change.buddy], change.online);
            if (++n % PaintEvery == 0)
                client.paint();
        }
        client.paint();
    }
    if (client.list.model().buddyCount() != ListSize)
        state.SkipWithError("the tree lost buddies");
}

void QTreeWidgetYardstick(benchmark::State& state) {
    WidgetTree widget;
    const QStringList& all = names(ListSize);
    const std::vector<Change> moves = changes(ListSize, PresenceChanges);
    for (auto _ : state) {
        widget.build(ListSize);
        widget.paint();
        int n = 0;
        for (const Change& change : moves) {
            widget.presence(all[change.buddy], change.online);
            if (++n % PaintEvery == 0)
                widget.paint();
        }
        widget.paint();
    }
}

void QTreeWidgetBuildOnly(benchmark::State& state) {
    WidgetTree widget;
    for (auto _ : state) {
        widget.build(ListSize);
        widget.paint();
    }
}

// One presence change on a shown tree of state.range(0) buddies; range(1) changes per paint.
void ClientPresenceChange(benchmark::State& state) {
    const int size = int(state.range(0));
    const int paintEvery = int(state.range(1));
    ClientTree client;
    client.list.HandleBL(buddyList(size));
    client.paint();
    const QStringList& all = names(size);
    const std::vector<Change> moves = changes(size, 4096);
    size_t next = 0;
    int n = 0;
    for (auto _ : state) {
        const Change& change = moves[next++ & 4095];
        client.presence(all[change.buddy], change.online);
        if (++n % paintEvery == 0)
            client.paint();
    }
    state.SetItemsProcessed(state.iterations());
}

void QTreeWidgetPresenceChange(benchmark::State& state) {
    const int size = int(state.range(0));
    const int paintEvery = int(state.range(1));
    WidgetTree widget;
    widget.build(size);
    widget.paint();
    const QStringList& all = names(size);
    const std::vector<Change> moves = changes(size, 4096);
    size_t next = 0;
    int n = 0;
    for (auto _ : state) {
        const Change& change = moves[next++ & 4095];
        widget.presence(all[change.buddy], change.online);
        if (++n % paintEvery == 0)
            widget.paint();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ClientBuddyTree)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(QTreeWidgetYardstick)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(QTreeWidgetBuildOnly)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(ClientPresenceChange)
    ->ArgsProduct({{50, 5000}, {PaintEvery, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(7)
    ->UseRealTime();
BENCHMARK(QTreeWidgetPresenceChange)
    ->ArgsProduct({{50, 5000}, {PaintEvery, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3)
    ->Repetitions(7)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    RatioReport::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    if (!RatioReport::initialize(argc, argv,
                                 {RatioReport::Interleaved, RatioReport::AggregatesOnly}))
        return 1;
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double client = reporter.seconds("ClientBuddyTree");
    const double widget = reporter.seconds("QTreeWidgetYardstick");
    const double build = reporter.seconds("QTreeWidgetBuildOnly");
    const auto change = [&](const char* name, int size, int paintEvery) {
        return reporter.seconds(std::string(name) + "/" + std::to_string(size) + "/" +
                                std::to_string(paintEvery));
    };
    std::printf("\nmedians of the repetitions:\n");
    std::printf("+BL of %d and %d presence records, shown tree: %8.2f ms\n", ListSize,
                PresenceChanges, client * 1e3);
    std::printf("the same in a plain QTreeWidget (yardstick):      %8.2f ms\n", widget * 1e3);
    std::printf("ratio %.2f (goal at most 2)\n", RatioReport::ratio(client, widget));
    std::printf("for scale: building the %d-buddy QTreeWidget alone: %.2f ms\n", ListSize,
                build * 1e3);
    for (int paintEvery : {PaintEvery, 1}) {
        const double small = change("ClientPresenceChange", 50, paintEvery);
        const double large = change("ClientPresenceChange", 5000, paintEvery);
        const double widgetSmall = change("QTreeWidgetPresenceChange", 50, paintEvery);
        const double widgetLarge = change("QTreeWidgetPresenceChange", 5000, paintEvery);
        std::printf("\none presence change, repainted every %d change%s:\n", paintEvery,
                    paintEvery == 1 ? "" : "s");
        std::printf("  client:      %6.2f us at 50, %6.2f us at 5000, ratio %.2f%s\n", small * 1e6,
                    large * 1e6, RatioReport::ratio(large, small),
                    paintEvery == PaintEvery ? " (goal at most 2)" : "");
        std::printf("  QTreeWidget: %6.2f us at 50, %6.2f us at 5000, ratio %.2f\n",
                    widgetSmall * 1e6, widgetLarge * 1e6,
                    RatioReport::ratio(widgetLarge, widgetSmall));
    }
    return 0;
}
