// The conference window's member tree as "+CDet" fills it: the member list parsed from the
// record and added name by name under the rules of the tree (a name that matches an entry
// without regard to letter case replaces it and goes to the end), shown in the member view.
// The list holds 5,000 members, one in a hundred of them a second time in other letter case.
// The yardstick is the toolkit at its best in the same run: the same final list put into a
// plain QTreeWidget at once, shown.
//
// A second pair measures one member entering and leaving ("+CO" then "+CE") on a room of 50
// and of 5,000 members: the name index keeps it from growing with the room.
//
// Prints the ratios at the end: member list against yardstick, and a change at 5,000 against
// one at 50.

#include "common/ratioreport.h"
#include "conference/conferencemembers.h"
#include "conference/membertreeview.h"
#include "wire/wirecodec.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int RoomSize = 5000;
constexpr int TwinEvery = 100;

QString memberName(int i) {
    return QStringLiteral("member%1").arg(i);
}

// The "+CDet" field: every member, and every hundredth again in upper case.
QString details(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << memberName(i);
    for (int i = 0; i < count; i += TwinEvery)
        names << memberName(i).toUpper();
    return BuildNameList(names);
}

// What the tree shows afterwards.
QStringList finalNames(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        if (i % TwinEvery != 0)
            names << memberName(i);
    }
    for (int i = 0; i < count; i += TwinEvery)
        names << memberName(i).toUpper();
    return names;
}

struct ClientTree {
    ConferenceMembers members;
    MemberTreeView view;
    ClientTree() {
        view.setModel(&members);
        view.resize(137, 238);
        view.show();
        view.viewport()->repaint();
    }
    void paint() { view.viewport()->repaint(); }
};

struct WidgetTree {
    QTreeWidget tree;
    WidgetTree() {
        tree.setHeaderHidden(true);
        tree.setRootIsDecorated(false);
        tree.setUniformRowHeights(true);
        tree.resize(137, 238);
        tree.show();
    }
    void build(const QStringList& names) {
        tree.clear();
        QList<QTreeWidgetItem*> items;
        items.reserve(names.size());
        for (const QString& name : names)
            items.append(new QTreeWidgetItem({name}));
        tree.addTopLevelItems(items);
    }
    void paint() { tree.viewport()->repaint(); }
};

void ClientMemberList(benchmark::State& state) {
    ClientTree client;
    const QString record = details(RoomSize);
    for (auto _ : state) {
        client.members.clear();
        client.members.addMembers(ParseNameList(record));
        client.paint();
    }
    if (client.members.names() != finalNames(RoomSize))
        state.SkipWithError("the member list is not what the rules give");
}

void QTreeWidgetYardstick(benchmark::State& state) {
    WidgetTree widget;
    const QStringList names = finalNames(RoomSize);
    for (auto _ : state) {
        widget.build(names);
        widget.paint();
    }
}

// One member entering and leaving a shown room of state.range(0) members.
void ClientEnterAndLeave(benchmark::State& state) {
    const int size = int(state.range(0));
    ClientTree client;
    client.members.addMembers(ParseNameList(details(size)));
    client.paint();
    int n = 0;
    for (auto _ : state) {
        // A member from the front of the room re-enters in other letter case and leaves.
        const QString name = memberName(1 + (n % 40)).toUpper();
        client.members.addMember(name);
        client.members.removeMember(name);
        client.members.addMember(memberName(1 + (n % 40)));
        if (++n % 100 == 0)
            client.paint();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ClientMemberList)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(QTreeWidgetYardstick)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(ClientEnterAndLeave)
    ->Arg(50)
    ->Arg(RoomSize)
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

    const double client = reporter.seconds("ClientMemberList");
    const double widget = reporter.seconds("QTreeWidgetYardstick");
    const double small = reporter.seconds("ClientEnterAndLeave/50");
    const double large = reporter.seconds("ClientEnterAndLeave/" + std::to_string(RoomSize));
    std::printf("\nmedians of the repetitions:\n");
    std::printf("+CDet of %d members (%d case twins), shown tree: %8.2f ms\n", RoomSize,
                RoomSize / TwinEvery, client * 1e3);
    std::printf("the final list in a plain QTreeWidget (yardstick): %8.2f ms\n", widget * 1e3);
    std::printf("ratio %.2f\n", RatioReport::ratio(client, widget));
    std::printf("one member re-entering and leaving: %.2f us at 50, %.2f us at %d, ratio %.2f\n",
                small * 1e6, large * 1e6, RoomSize, RatioReport::ratio(large, small));
    return 0;
}
