// SPDX-License-Identifier: GPL-3.0-or-later
#include "index_timeline.h"

#include "indexing/text_extraction.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <map>

namespace orv::bench {

namespace {

using Stage = orv::IndexingTrace::Stage;
using File = orv::IndexingTrace::File;

// Turns the times recorded for each file of an indexing run into named figures and, given a base
// path, a CSV table and a text file with a strip chart. summarise_trace() sorts the files by when
// the worker stepped to them, cuts the worker's time into adjoining intervals and enters the
// extraction spans in a Count. Later figures and the chart then ask that Count how many helpers
// were busy during an interval. Times stay in nanoseconds until they are put out, and a negative
// one is treated as a stage the file did not reach.
qint64 at(const File &file, Stage stage)
{
    return file.wall[size_t(stage)];
}

// Used here only for Stepped, Taken and Inserted, the stages that bound the worker's intervals; a
// reading has meaning only as a difference from another one.
qint64 cpu(const File &file, Stage stage)
{
    return file.cpu[size_t(stage)];
}

double s(qint64 ns)
{
    return ns / 1e9;
}

// What the worker does in an interval of its timeline.
enum class Doing : char {
    // The values are the letters the strip chart prints, so they must agree with the legend
    // written below it.
    Walk = 'w',   // walking on, handing files to the pool
    Wait = 'W',   // waiting for a file's text
    Insert = 'I', // binding and inserting the row
    Commit = 'C',
    // No interval is given this value; it marks a chart column that no interval touches.
    Idle = '.',
};

// Wall times in nanoseconds. The add() in summarise_trace() lets in only intervals with begin >= 0
// and end >= begin, so a length may be zero but not negative.
struct Interval
{
    qint64 begin;
    qint64 end;
    Doing doing;
};

// The number of intervals covering each moment, as a step function.
class Count
{
public:
    void add(qint64 begin, qint64 end)
    {
        // Also drops a span that began and has no end, as its end is then negative and so before
        // its begin.
        if (begin < 0 || end < begin)
            return;
        changes_[begin] += 1;
        changes_[end] -= 1;
        // The steps are derived from changes_, so they have to be built anew at the next query.
        steps_.clear();
    }

    // The integral of the count over [begin, end), in count x ns.
    double integral(qint64 begin, qint64 end) const { return before(end) - before(begin); }

private:
    struct Step
    {
        qint64 time;     // from here on ...
        int value;       // ... the count is this,
        double integral; // and its integral up to here is this
    };

    // The integral from the beginning of time to `time`.
    double before(qint64 time) const
    {
        // Built at the first query after an add(). Spans 10-30 and 20-40 give the steps (10, 1,
        // 0), (20, 2, 10), (30, 1, 30) and (40, 0, 40). integral(15, 35) is then before(35) -
        // before(15) = 35 - 5 = 30, which is 15 from each span.
        if (steps_.empty()) {
            int value = 0;
            double sum = 0;
            qint64 last = 0;
            for (const auto &[t, delta] : changes_) {
                sum += double(value) * double(t - last);
                value += delta;
                last = t;
                steps_.push_back({t, value, sum});
            }
        }
        // Finds the first step after `time`; the one before it holds the count that applies. If
        // there is none before it, nothing had begun yet and the integral is 0.
        const auto after = std::upper_bound(steps_.begin(), steps_.end(), time,
                                            [](qint64 t, const Step &step) { return t < step.time; });
        if (after == steps_.begin())
            return 0;
        const Step &step = *(after - 1);
        return step.integral + double(step.value) * double(time - step.time);
    }

    // Sorted by time, with all changes of one moment summed, so a span that ends just as another
    // begins leaves no dip.
    std::map<qint64, int> changes_;
    // Mutable because the const before() fills it. A query can thus write, so two threads must not
    // query the same Count at once.
    mutable std::vector<Step> steps_;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The nearest-rank method: of 5 values, p = 0.5 gives ceil(2.5) - 1 = 2, the third smallest,
    // and p = 1 the largest. The caller passes p above 0; at 0 the index would fall below the
    // first value.
    const size_t i = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[i];
}

} // namespace

Figures summarise_trace(const orv::IndexingTrace &trace, int helpers, double helper_cpu_s,
                        const QString &base)
{
    const orv::IndexingTrace::Run run = trace.run();
    std::vector<File> files;
    for (File &file : trace.files()) {
        // Stepped is the sort key and bounds the worker's intervals, so a file without it has no
        // place in the timeline.
        if (at(file, Stage::Stepped) >= 0)
            files.push_back(std::move(file));
    }
    // From here on a file's index is its place in the worker's order, on which walk_index and the
    // look-ahead figures rest.
    std::sort(files.begin(), files.end(),
              [](const File &a, const File &b) { return at(a, Stage::Stepped) < at(b, Stage::Stepped); });

    // The worker's own timeline.
    std::vector<Interval> worker;
    struct Sum
    {
        qint64 wall = 0;
        qint64 cpu = 0;
    };
    std::map<Doing, Sum> sums;
    auto add = [&](qint64 begin, qint64 end, qint64 cpu_begin, qint64 cpu_end, Doing doing) {
        if (begin < 0 || end < begin)
            return;
        worker.push_back({begin, end, doing});
        sums[doing].wall += end - begin;
        // Wall time counts even where a CPU reading is missing, so a kind's CPU sum may cover less
        // than its wall sum.
        if (cpu_begin >= 0 && cpu_end >= cpu_begin)
            sums[doing].cpu += cpu_end - cpu_begin;
    };
    // Each interval starts where the one before ended. With the walk started at 0 and a file
    // stepped to at 5, taken at 8 and inserted at 12, this gives Walk 0-5, Wait 5-8 and Insert
    // 8-12, and the next Walk starts at 12.
    qint64 last_end = run.walk_started;
    qint64 last_cpu = run.worker_cpu_at_walk;
    for (const File &file : files) {
        add(last_end, at(file, Stage::Stepped), last_cpu, cpu(file, Stage::Stepped), Doing::Walk);
        // A file without a Taken time gets a wait of length zero, and its whole time from Stepped
        // on counts as insertion.
        const qint64 taken = at(file, Stage::Taken) >= 0 ? at(file, Stage::Taken) : at(file, Stage::Stepped);
        const qint64 taken_cpu =
            at(file, Stage::Taken) >= 0 ? cpu(file, Stage::Taken) : cpu(file, Stage::Stepped);
        add(at(file, Stage::Stepped), taken, cpu(file, Stage::Stepped), taken_cpu, Doing::Wait);
        add(taken, at(file, Stage::Inserted), taken_cpu, cpu(file, Stage::Inserted), Doing::Insert);
        last_end = at(file, Stage::Inserted);
        last_cpu = cpu(file, Stage::Inserted);
    }
    // The stretch from the last insertion to the commit counts as walking, as does the whole run
    // up to the commit if there were no files.
    add(last_end, run.commit_started, last_cpu, run.worker_cpu_at_commit, Doing::Walk);
    add(run.commit_started, run.commit_ended, run.worker_cpu_at_commit, run.worker_cpu_at_end, Doing::Commit);

    // The pool: threads busy, files queued, files not yet handed to the pool.
    Count busy;
    // Stays at -1 if no file went to the pool, which makes the starved time below come out as 0.
    qint64 last_submitted = -1;
    std::vector<const File *> extracted;
    for (const File &file : files) {
        if (at(file, Stage::Submitted) < 0)
            continue;
        // Points into `files`, which must not be sorted or grown after this.
        extracted.push_back(&file);
        busy.add(at(file, Stage::ExtractStarted), at(file, Stage::ExtractEnded));
        last_submitted = std::max(last_submitted, at(file, Stage::Submitted));
    }

    const qint64 begin = run.walk_started;
    const qint64 end = run.commit_ended;
    Figures figures;
    auto put = [&](const char *name, double value) {
        figures.emplace_back(QString::fromLatin1(name), value);
    };
    put("trace_wall_s", s(end - begin));
    put("worker_cpu_s", s(run.worker_cpu_at_end - run.worker_cpu_at_walk));
    // Fixes the names and order of the figures. A kind without intervals still gets its figures,
    // as sums[] makes an entry of zeros for it.
    const std::pair<Doing, const char *> names[] = {
        {Doing::Walk, "walk"},
        {Doing::Wait, "text_wait"},
        {Doing::Insert, "insert"},
        {Doing::Commit, "commit"},
    };
    for (const auto &[doing, name] : names) {
        put(qPrintable(QStringLiteral("w_%1_s").arg(QLatin1String(name))), s(sums[doing].wall));
        put(qPrintable(QStringLiteral("w_%1_cpu_s").arg(QLatin1String(name))), s(sums[doing].cpu));
    }
    qint64 busy_total = 0;
    for (const File *other : extracted)
        busy_total += at(*other, Stage::ExtractEnded) - at(*other, Stage::ExtractStarted);
    put("helpers", helpers);
    put("helper_busy_s", s(busy_total));
    // Thread time with no file in hand before the last extraction ended,
    // whether for want of files handed out or of room in the budget.
    qint64 last_extracted = begin;
    for (const File *other : extracted)
        last_extracted = std::max(last_extracted, at(*other, Stage::ExtractEnded));
    // With 4 helpers, a last extraction that ended 10 s after the start and 30 s of busy time, 4 x
    // 10 - 30 = 10 s were idle.
    put("helper_idle_s", std::max(0.0, double(helpers) * s(last_extracted - begin) - s(busy_total)));
    put("helper_cpu_s", helper_cpu_s);

    // How busy the pool was while the worker did what.
    std::map<Doing, double> busy_during;
    for (const Interval &interval : worker)
        busy_during[interval.doing] += busy.integral(interval.begin, interval.end);
    for (const auto &[doing, name] : names) {
        const double wall = double(sums[doing].wall);
        // Helper time divided by the worker's time gives the mean number of busy helpers: 6
        // helper-seconds during 4 s of waiting are 1.5.
        put(qPrintable(QStringLiteral("busy_during_%1").arg(QLatin1String(name))),
            wall > 0 ? busy_during[doing] / wall : 0);
    }
    // Helper time lost for want of work: fewer helpers busy than there are,
    // nothing queued, and files still to come that the look-ahead had not
    // handed out yet.
    double starved = 0;
    {
        std::map<qint64, std::pair<int, int>> changes; // time -> (busy, queued) deltas
        for (const File *other : extracted) {
            if (at(*other, Stage::ExtractStarted) >= 0) {
                changes[at(*other, Stage::ExtractStarted)].first += 1;
                changes[at(*other, Stage::ExtractEnded)].first -= 1;
                changes[at(*other, Stage::Submitted)].second += 1;
                changes[at(*other, Stage::ExtractStarted)].second -= 1;
            }
        }
        int b = 0;
        int q = 0;
        qint64 last = begin;
        // After the last file was handed out there is no more work to give, so idle helpers no
        // longer count as starved.
        const qint64 until = std::min(end, last_submitted);
        for (const auto &[time, delta] : changes) {
            if (time >= until)
                break;
            // b and q hold for the time from `last` to this moment, so the loss is added before
            // the changes are applied. With 4 helpers, 1 busy and nothing queued for 2 s, 3 x 2 =
            // 6 s are lost.
            if (time > last && b < helpers && q == 0)
                starved += double(helpers - b) * double(time - last);
            // Changes from before the start still count towards b and q, but must not move `last`
            // back.
            last = std::max(last, time);
            b += delta.first;
            q += delta.second;
        }
        // The loop stops at the first change at or after `until`, which leaves this last stretch
        // to be added.
        if (until > last && b < helpers && q == 0)
            starved += double(helpers - b) * double(until - last);
    }
    put("helper_starved_s", starved / 1e9);

    // How far ahead of the worker each file's extraction began.
    std::vector<double> ahead_files;
    std::vector<double> held_bytes;
    std::vector<qint64> stepped;
    for (const File &file : files)
        stepped.push_back(at(file, Stage::Stepped));
    std::map<const File *, bool> plain;
    // Worked out once per file, as the loop below looks at each pair of files.
    for (const File *file : extracted)
        plain[file] =
            orv::file_type(QFileInfo(file->path).fileName()).reading == orv::FileType::Reading::PlainText;
    for (size_t i = 0; i < files.size(); ++i) {
        const qint64 started = at(files[i], Stage::ExtractStarted);
        if (started < 0)
            continue;
        // The number of files stepped to by then, found by binary search as `stepped` is in sorted
        // order. If file 7 starts when files 0 to 2 have been stepped to, it is 7 - 3 = 4 ahead; 0
        // means the worker's next file, and -1 the file it stepped to last.
        const size_t worker_at =
            size_t(std::upper_bound(stepped.begin(), stepped.end(), started) - stepped.begin());
        ahead_files.push_back(double(i) - double(worker_at));
        // What the look-ahead held then: the texts of the files begun and
        // not taken, a plain text at its size while it is read, a document
        // at its whole text (its charge grows to that). Files handed out and
        // not begun are not charged.
        qint64 held = 0;
        for (const File *other : extracted) {
            const qint64 begun = at(*other, Stage::ExtractStarted);
            // A file that was never taken has a negative time and is left out here too. The file
            // whose start is looked at counts itself if it is taken later.
            if (begun < 0 || begun > started || at(*other, Stage::Taken) <= started)
                continue;
            const bool done =
                at(*other, Stage::ExtractEnded) >= 0 && at(*other, Stage::ExtractEnded) <= started;
            held += done || !plain.at(other) ? other->text_bytes : other->file_bytes;
        }
        held_bytes.push_back(double(held));
    }
    put("ahead_files_p50", percentile(ahead_files, 0.5));
    put("ahead_files_p95", percentile(ahead_files, 0.95));
    put("ahead_files_max", percentile(ahead_files, 1.0));
    put("held_bytes_p95", percentile(held_bytes, 0.95));
    put("held_bytes_max", percentile(held_bytes, 1.0));

    // The figures do not depend on the two files below: without a base path, or if a file cannot
    // be opened, they are returned all the same.
    if (base.isEmpty())
        return figures;

    QFile csv(base + u".csv");
    if (csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&csv);
        out << "walk_index,name,file_bytes,text_bytes,helper,submitted_s,extract_start_s,extract_end_s,"
               "stepped_s,taken_s,inserted_s,cpu_take_ms,cpu_insert_ms\n";
        // Seconds since the walk began; a stage not reached leaves its cell empty, so it cannot be
        // mistaken for a time of 0.
        auto t = [&](qint64 ns) { return ns < 0 ? QString() : QString::number((ns - begin) / 1e9, 'f', 6); };
        auto d = [&](qint64 from, qint64 to) {
            return from < 0 || to < 0 ? QString() : QString::number((to - from) / 1e6, 'f', 3);
        };
        for (size_t i = 0; i < files.size(); ++i) {
            const File &f = files[i];
            out << i << ',' << QFileInfo(f.path).fileName() << ',' << f.file_bytes << ',' << f.text_bytes
                << ',' << f.helper << ',' << t(at(f, Stage::Submitted)) << ','
                << t(at(f, Stage::ExtractStarted)) << ',' << t(at(f, Stage::ExtractEnded)) << ','
                << t(at(f, Stage::Stepped)) << ',' << t(at(f, Stage::Taken)) << ','
                << t(at(f, Stage::Inserted)) << ',' << d(cpu(f, Stage::Stepped), cpu(f, Stage::Taken)) << ','
                << d(cpu(f, Stage::Taken), cpu(f, Stage::Inserted)) << '\n';
        }
    }

    QFile txt(base + u".txt");
    if (txt.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&txt);
        for (const auto &[name, value] : figures)
            out << name << " = " << value << '\n';
        // The strip chart: per column, the helpers busy on average (0-9) and
        // what the worker did most of that time.
        constexpr int kColumns = 120;
        // Rounded up so that the columns cover the whole run: 1000 ns give a width of 9, and 120 x
        // 9 = 1080. The minimum of 1 keeps the division by the width below valid for an empty run.
        const qint64 width = std::max<qint64>(1, (end - begin + kColumns - 1) / kColumns);
        QString helpers_row, worker_row;
        for (int c = 0; c < kColumns; ++c) {
            const qint64 from = begin + c * width;
            const qint64 to = from + width;
            const double mean = busy.integral(from, to) / double(width);
            // Held to one digit so that both rows stay aligned; a 9 can thus stand for more than
            // nine helpers.
            helpers_row += QChar(u'0' + std::clamp(int(std::lround(mean)), 0, 9));
            std::map<Doing, qint64> share;
            for (const Interval &interval : worker) {
                // The length common to the column and the interval, which is zero or less if they
                // do not meet.
                const qint64 overlap = std::min(to, interval.end) - std::max(from, interval.begin);
                if (overlap > 0)
                    share[interval.doing] += overlap;
            }
            Doing most = Doing::Idle;
            qint64 most_time = 0;
            for (const auto &[doing, time] : share) {
                // On a tie the first in the map's order wins, which is that of the letters' codes:
                // C, I, W, w.
                if (time > most_time) {
                    most = doing;
                    most_time = time;
                }
            }
            worker_row += QChar(char(most));
        }
        out << "\nstrip chart, " << kColumns << " columns of " << QString::number(width / 1e6, 'f', 0)
            << " ms each\n";
        out << "helpers busy " << helpers_row << '\n';
        out << "worker       " << worker_row << '\n';
        out << "worker: w walk, W wait for a text, I insert, C commit\n";
    }
    return figures;
}

} // namespace orv::bench
