// SPDX-License-Identifier: GPL-3.0-or-later
#include "trust_cases.h"

#include "bench_support.h"

#include "store/database_handler.h"
#include "store/fts5_support.h"
#include "store/search_cancel.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <QElapsedTimer>
#include <QThread>

#include <rapidfuzz/distance/OSA.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orv::bench {

namespace {

// Measures how well and how fast the store's search answers on an existing index, and prints the
// figures, mostly beside a target. The index's own terms and their document counts yield queries
// whose right document is known beforehand; these go through the store's search, and the rank of
// that document, the time and the content of the hits are judged. Text is cut by the index's
// tokenizer, so that its terms can be looked up directly among the index's. One random generator
// runs through all the cases, so adding or moving a draw changes the samples of the cases after
// it.
std::u32string code_points(const QString &text)
{
    const QList<uint> units = text.toUcs4();
    return std::u32string(units.begin(), units.end());
}

bool all_letters(const QString &word)
{
    // The empty check is needed because all_of is true for an empty range.
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}

// The index's terms with their documents, sorted by their bytes.
struct Term
{
    QByteArray text;
    // Counts documents, not occurrences: a term standing ten times in one document has 1 here.
    qint64 documents;
};

// Reads the terms through an fts5vocab table of type "row", which has one row per term over all
// columns. The table is temporary and goes with this function's own connection, so nothing is
// added to the database file.
std::vector<Term> vocabulary(const QString &db_name)
{
    sql::Connection db(db_name);
    db.exec("CREATE VIRTUAL TABLE temp.trust_vocabulary USING fts5vocab(main, documents, row)");
    sql::Statement select(db, "SELECT term, doc FROM temp.trust_vocabulary");
    std::vector<Term> out;
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        // The bytes are copied here, because SQLite's pointer to them holds only until the next
        // step.
        out.push_back({QByteArray(data, bytes), select.int64(1)});
    }
    // some_term_begins_with does a binary search and relies on this order.
    std::sort(out.begin(), out.end(), [](const Term &a, const Term &b) { return a.text < b.text; });
    return out;
}

bool some_term_begins_with(const std::vector<Term> &terms, const QByteArray &prefix)
{
    // Terms sharing a prefix stand together, beginning at the first term not less than it, so
    // looking at that single term is enough. With "haar", "handy" and "hut", the prefix "hand"
    // lands on "handy"; the prefix "hb" lands on "hut" and fails.
    const auto it = std::lower_bound(terms.begin(), terms.end(), prefix,
                                     [](const Term &t, const QByteArray &p) { return t.text < p; });
    return it != terms.end() && it->text.startsWith(prefix);
}

// The texts of a document, tokenized as the index holds them.
class Documents
{
public:
    explicit Documents(const QString &db_name)
        : db_(db_name), module_(fts5::extension_api(db_)), tokenizer_(module_),
          by_path_(db_, "SELECT filename, content FROM documents WHERE path = ?"),
          by_row_(db_, "SELECT path, content FROM documents WHERE rowid = ?")
    {}

    // Gathers the tokens of file name, path and content, since a hit may come from any of the
    // three. A path that is not in the table gives an empty list.
    std::vector<std::u32string> tokens(const SearchHit &hit)
    {
        std::vector<std::u32string> out;
        by_path_.reset();
        by_path_.bind(1, hit.path);
        while (by_path_.step()) {
            for (const QString &column : {by_path_.text(0), hit.path, by_path_.text(1)}) {
                for (const QByteArray &t : tokenizer_.terms(column.toUtf8()))
                    out.push_back(code_points(QString::fromUtf8(t)));
            }
        }
        return out;
    }

    std::vector<QByteArray> terms(const QString &text) { return tokenizer_.terms(text.toUtf8()); }

    // Path and content of one row. The result of the step is not looked at, so the rowid must be
    // one the index holds.
    std::pair<QString, QString> row(qint64 rowid)
    {
        by_row_.reset();
        by_row_.bind(1, rowid);
        by_row_.step();
        // The texts have to be taken before the reset, which ends the row.
        std::pair<QString, QString> out{by_row_.text(0), by_row_.text(1)};
        by_row_.reset(); // no read lock kept
        return out;
    }

    // Statements prepared on this connection must be gone before the Documents object is.
    sql::Connection &db() { return db_; }

private:
    // Members are initialised in the order of declaration: the connection must stay first, as the
    // tokenizer module and both statements are made from it, and the module must precede the
    // tokenizer.
    sql::Connection db_;
    const fts5::TokenizerModule module_;
    fts5::Tokenizer tokenizer_;
    sql::Statement by_path_;
    sql::Statement by_row_;
};

// Whether a hit holds, for a typed word, a token that begins with it, one
// that holds it (four or more letters) or one within the close terms'
// distance of it, as a whole or in its beginning.
bool holds_evidence(Documents &documents, const SearchHit &hit, const QString &query)
{
    // Read once per hit, as each call runs a query and tokenizes the whole document. One typed
    // word with evidence is enough; the other words of the query need not be found.
    const std::vector<std::u32string> held = documents.tokens(hit);
    for (const QString &word : query.split(u' ', Qt::SkipEmptyParts)) {
        for (const QByteArray &t : documents.terms(word)) {
            const std::u32string typed = code_points(QString::fromUtf8(t));
            // Short words get less tolerance: "regen" with five letters may differ by one edit,
            // "schirm" with six by two.
            const std::size_t distance = typed.size() < 6 ? 1 : 2;
            for (const std::u32string &token : held) {
                // A token shorter than the typed word never matches here, as the comparison then
                // takes the whole token.
                if (token.compare(0, typed.size(), typed) == 0)
                    return true;
                // Below four letters only the beginning of a token counts, because nearly any
                // token holds or resembles so short a word.
                if (typed.size() < 4)
                    continue;
                // Three ways to count: "schuh" lies inside "handschuh"; "hnadschuh" is one swap
                // from "handschuh"; and against "handschuhfach" it is five edits away as a whole,
                // but one from the first nine letters.
                if (token.find(typed) != std::u32string::npos ||
                    rapidfuzz::osa_distance(typed, token) <= distance ||
                    (token.size() > typed.size() &&
                     rapidfuzz::osa_distance(typed, token.substr(0, typed.size())) <= distance))
                    return true;
            }
        }
    }
    return false;
}

// No markup, and four fifths letters or white space.
bool is_prose(const QString &text)
{
    const auto prose =
        std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetter() || c.isSpace(); });
    // Four fifths in whole numbers, without division: of 100 characters 80 pass (400 >= 400) and
    // 79 do not (395). An empty text passes.
    return !text.contains(u'<') && prose * 5 >= text.size() * 4;
}

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper of the two
// middle values: 1, 2, 3, 4 gives 3. Without values the result is 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A query with its known right answer, which report compares with the hits by path.
struct Probe
{
    QString query;
    QString path; // the document it should find
};

// Searches each probe once: the share whose document is among the first
// `top` hits, and the median time.
void report(const DatabaseHandler &store, const char *label, const std::vector<Probe> &probes, int top,
            const char *target)
{
    int found = 0;
    std::vector<double> times;
    for (const Probe &p : probes) {
        QElapsedTimer timer;
        timer.start();
        const QList<SearchHit> hits = store.search(p.query);
        // Taken before the hits are looked through, so the time covers the search alone.
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Counts from 0, with -1 for a document that is not among the hits. For a `top` of 10,
        // rank 9 is still found and rank 10 is not.
        qsizetype rank = -1;
        for (qsizetype i = 0; i < hits.size() && rank < 0; ++i) {
            if (hits[i].path == p.path)
                rank = i;
        }
        found += rank >= 0 && rank < top;
        // Setting this variable lists the probes that failed. The rank is printed counting from 1,
        // so 0 means the document was not among the hits at all.
        if (!(rank >= 0 && rank < top) && qEnvironmentVariableIsSet("ORV_TRUST_MISSES"))
            std::printf("  missed: [%s] rank %lld of %lld, first %s\n", qPrintable(p.query.left(60)),
                        (long long)rank + 1, (long long)hits.size(),
                        hits.isEmpty() ? "-" : qPrintable(hits.first().path));
    }
    std::printf("%-44s %3d of %3zu in the top %2d (%5.1f %%), median %6.1f ms   [target %s]\n", label, found,
                probes.size(), top, probes.empty() ? 0.0 : 100.0 * found / double(probes.size()),
                median(times), target);
}

// Words of a dictionary that the index holds nowhere: no term begins with
// one, holds it, or lies within two edits of it.
const char *const kDictionary[] = {
    "Fahrrad",       "Kühlschrank",   "Briefmarke",      "Zahnbürste",     "Gartenzwerg",   "Regenschirm",
    "Schmetterling", "Waschmaschine", "Bratpfanne",      "Kinderwagen",    "Blumentopf",    "Sonnenblume",
    "Eichhörnchen",  "Handschuh",     "Marmelade",       "Kartoffelsalat", "Schneeflocke",  "Wanderschuh",
    "Taschenlampe",  "Gießkanne",     "Hausschlüssel",   "Bücherregal",    "Sandkasten",    "Apfelkuchen",
    "Zwiebelsuppe",  "Bettdecke",     "Kopfkissen",      "Teppichboden",   "Wäscheleine",   "Spielplatz",
    "Badewanne",     "Kochlöffel",    "Schraubenzieher", "Gummistiefel",   "Regenwurm",     "Maulwurf",
    "Igelfamilie",   "Rasenmäher",    "Hängematte",      "Strandkorb",     "Leuchtturm",    "Fischbrötchen",
    "Milchkanne",    "Heuballen",     "Traktorreifen",   "Kuhglocke",      "Ziegenkäse",    "Schafwolle",
    "Butterbrot",    "Pfannkuchen",   "Lebkuchen",       "Weihnachtsbaum", "Osterhase",     "Kerzenständer",
    "Blockflöte",    "Mundharmonika", "Trompete",        "Geigenkasten",   "Klavierhocker", "Notenständer",
    "Qwertzuiop",    "Xylophonist",   "Zauberwürfel",    "Puppenhaus",     "Spielzeugauto", "Murmelbahn",
    "Drachenflug",   "Segelboot",     "Ruderboot",       "Schwimmflügel",  "Sonnencreme",   "Strohhut",
    "Fliegenpilz",   "Pfifferling",   "Steinpilz",       "Brombeere",      "Himbeere",      "Stachelbeere",
    "Rhabarber",     "Kohlrabi",      "Spargelzeit",     "Meerrettich",    "Schnittlauch",  "Petersilie"};

// Keeps the dictionary words that this index has nothing close to, so that any hit for them is a
// wrong one. The result depends on the index and may be empty.
std::vector<QString> absent_words(Documents &documents, const std::vector<Term> &terms)
{
    std::vector<QString> out;
    // Runs parallel to `terms`, with the same index. Decoding once here spares doing it again for
    // each dictionary word.
    std::vector<std::u32string> spelled;
    spelled.reserve(terms.size());
    for (const Term &t : terms)
        spelled.push_back(code_points(QString::fromUtf8(t.text)));
    for (const char *w : kDictionary) {
        const QString word = QString::fromUtf8(w);
        const std::vector<QByteArray> t = documents.terms(word);
        // A word that the tokenizer splits or drops cannot be compared with single terms.
        if (t.size() != 1)
            continue;
        const std::u32string typed = code_points(QString::fromUtf8(t.front()));
        // The binary search comes first, as it can spare the walk over all terms.
        bool near = some_term_begins_with(terms, t.front());
        for (std::size_t i = 0; i < terms.size() && !near; ++i) {
            const QByteArray &term = terms[i].text;
            if (term.contains(t.front())) {
                near = true;
                break;
            }
            const std::u32string &other = spelled[i];
            // An edit changes the length by one at most, so a term more than two letters shorter
            // cannot be within two edits. For nine typed letters, terms of six are skipped and
            // terms of seven compared.
            if (other.size() + 2 < typed.size())
                continue;
            // The third argument lets the library give up once the distance exceeds 2; it then
            // returns a larger value, so the comparison still holds. The second test catches
            // longer terms that merely begin like the word.
            near = rapidfuzz::osa_distance(typed, other, 2) <= 2 ||
                   (other.size() > typed.size() &&
                    rapidfuzz::osa_distance(typed, other.substr(0, typed.size()), 2) <= 2);
        }
        if (!near)
            out.push_back(word);
    }
    return out;
}

// Words of exactly one document, as the document writes them.
struct Unique
{
    QString word;
    qint64 rowid;
    QString path;
};

// Draws up to `wanted` words in random order; fewer come back when the index has too few that
// qualify.
std::vector<Unique> unique_words(Documents &documents, const std::vector<Term> &terms, std::size_t wanted,
                                 std::mt19937 &rng)
{
    // Points into `terms`, which must not change while these are in use.
    std::vector<const Term *> rare;
    for (const Term &t : terms) {
        const QString s = QString::fromUtf8(t.text);
        // The letters-only rule also keeps quotation marks out of the MATCH string built below.
        if (t.documents == 1 && s.size() >= 5 && s.size() <= 20 && all_letters(s))
            rare.push_back(&t);
    }
    std::shuffle(rare.begin(), rare.end(), rng);
    sql::Statement find(documents.db(), "SELECT rowid, path FROM documents WHERE documents MATCH ?");
    std::vector<Unique> out;
    for (const Term *t : rare) {
        if (out.size() == wanted)
            break;
        find.reset();
        // The star after the quoted word makes it a prefix query. "regen" is thus dropped when
        // another document has "regenschirm", since a search for it could rightly show both.
        find.bind(1, QStringLiteral("\"") + QString::fromUtf8(t->text) + QStringLiteral("\"*"));
        if (!find.step())
            continue;
        // Row id and path must be read before the second step, which moves on to the next row.
        const qint64 rowid = find.int64(0);
        const QString path = find.text(1);
        if (find.step())
            continue; // the prefix finds more documents
        out.push_back({QString::fromUtf8(t->text), rowid, path});
    }
    return out;
}

// Words of a text, split at white space and punctuation the simple way.
QStringList text_words(const QString &text)
{
    // "Mai-Tag 2" becomes "Mai", "Tag" and "2".
    QStringList out;
    QString word;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (!word.isEmpty()) {
            out.append(word);
            word.clear();
        }
    }
    // The last word has no separator after it that would have added it in the loop.
    if (!word.isEmpty())
        out.append(word);
    return out;
}

// Runs one search on a thread of its own, so that the caller can cancel it meanwhile. It keeps
// references to the store and the cancel object; both must live until the thread has finished.
class CancelledSearch : public QThread
{
public:
    CancelledSearch(const DatabaseHandler &store, const QString &query, search::SearchCancel &cancel)
        : store_(store), query_(query), cancel_(cancel)
    {}
    void run() override
    {
        // An exception leaving run() would end the whole process, so a search that stops by
        // throwing is caught here. Its hits and its error are dropped, as only the time to stop is
        // measured.
        try {
            store_.search(query_, &cancel_);
        } catch (...) {
        }
    }

private:
    const DatabaseHandler &store_;
    const QString query_;
    search::SearchCancel &cancel_;
};

} // namespace

// Goes through the cases one after another, each printing its own lines. Words and passages found
// early are reused by the timing and memory cases at the end, so those have to stay last.
int run_trust_cases(const DatabaseHandler &store, const QString &cache, int runs)
{
    const QString db_name = store.db_name;
    // A fixed seed makes repeated runs on the same index draw the same samples, so that their
    // figures can be compared.
    std::mt19937 rng(4711);
    std::printf("\nCores the process may use: %d\n", QThread::idealThreadCount());
    Documents documents(db_name);
    const std::vector<Term> terms = vocabulary(db_name);
    // Keyed by the raw bytes of a term, so that the tokenizer's output can be looked up without
    // decoding.
    std::map<QByteArray, qint64> documents_of;
    for (const Term &t : terms)
        documents_of.emplace(t.text, t.documents);
    std::printf("%zu terms in the index\n\n", terms.size());

    // Words no document holds.
    {
        const std::vector<QString> absent = absent_words(documents, terms);
        int empty = 0;
        qsizetype shown = 0;
        std::vector<double> times;
        for (const QString &w : absent) {
            QElapsedTimer timer;
            timer.start();
            const qsizetype hits = store.search(w).size();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Adds 1 for a search without hits. `shown` sums the hits of the others, which tells
            // one stray hit from hundreds.
            empty += hits == 0;
            shown += hits;
        }
        std::printf("%-44s %3d of %3zu with no hit (%5.1f %%), %lld hits in all, median %.1f ms   [target >= "
                    "95 %%]\n",
                    "words no document holds, none within 2 edits", empty, absent.size(),
                    absent.empty() ? 0.0 : 100.0 * empty / double(absent.size()), (long long)shown,
                    median(times));
    }

    const std::vector<Unique> unique = unique_words(documents, terms, 100, rng);
    // Words of exactly one document: rank, and what the hits hold.
    {
        std::vector<Probe> probes;
        qsizetype shown = 0;
        qsizetype holding = 0;
        for (const Unique &u : unique) {
            probes.push_back({u.word, u.path});
            // A search apart from the timed one in report, because the check of the hits reads and
            // tokenizes whole documents.
            for (const SearchHit &hit : store.search(u.word)) {
                ++shown;
                holding += holds_evidence(documents, hit, u.word);
            }
        }
        report(store, "word of exactly one document", probes, 10, "100 %, <= 30 ms");
        std::printf("%-44s %lld of %lld hits hold the word, a close term or a compound (%5.1f %%)   [target "
                    ">= 95 %%]\n",
                    "... of all hits shown", (long long)holding, (long long)shown,
                    shown ? 100.0 * double(holding) / double(shown) : 0.0);
    }

    // A rare word after the most common word of its document; also for
    // documents of prose only, where words do not stand glued to markup.
    for (const bool prose_only : {false, true}) {
        std::vector<Probe> probes;
        for (const Unique &u : unique) {
            if (probes.size() == 30)
                break;
            const auto [path, content] = documents.row(u.rowid);
            if (prose_only && !is_prose(content))
                continue;
            QByteArray common;
            // Starting at 0 with a strict comparison, the first of several equally common terms
            // wins.
            qint64 most = 0;
            for (const QByteArray &t : documents.terms(content)) {
                const auto it = documents_of.find(t);
                // The size is in bytes, not letters, so a three-letter term with an umlaut in
                // UTF-8 has four and passes.
                if (it != documents_of.end() && it->second > most && t.size() >= 4 &&
                    all_letters(QString::fromUtf8(t))) {
                    most = it->second;
                    common = t;
                }
            }
            if (!common.isEmpty())
                probes.push_back({QString::fromUtf8(common) + u' ' + u.word, u.path});
        }
        report(store, prose_only ? "... in documents of prose" : "rare word after a common word", probes, 10,
               ">= 95 %");
    }

    // Passages of long documents: 2,000 characters, 300 words, and three
    // words that only a few documents share.
    std::vector<Probe> pasted;
    std::vector<Probe> words300;
    std::vector<Probe> three;
    {
        sql::Statement select(documents.db(),
                              "SELECT rowid, path, content FROM documents WHERE length(content) > "
                              "6000 ORDER BY rowid");
        std::vector<std::tuple<qint64, QString, QString>> long_documents;
        // All long documents are read into memory first, so that the shuffle can choose among them
        // independently of rowid order.
        while (select.step())
            long_documents.emplace_back(select.int64(0), select.text(1), select.text(2));
        std::shuffle(long_documents.begin(), long_documents.end(), rng);
        for (const auto &[rowid, path, content] : long_documents) {
            // Turns each run of white space into one space, so that searching for a space finds
            // the word boundaries below.
            const QString text = content.simplified();
            // Passages of prose, as a user would paste them: no markup, and
            // four fifths letters or spaces.
            const auto prose =
                std::count_if(text.begin(), text.end(), [](QChar ch) { return ch.isLetter() || ch == u' '; });
            const bool is_prose = !text.contains(u'<') && prose * 5 >= text.size() * 4;
            if (pasted.size() < 20 && is_prose) {
                qsizetype at = qsizetype(rng() % std::uint32_t(text.size() - 2200));
                // Moves the start behind the next space, so that the passage begins with a whole
                // word.
                at = text.indexOf(u' ', at) + 1;
                QString passage = text.mid(at, 2000);
                // Cuts back to the last space, as the 2,000 characters may end inside a word. The
                // passage is therefore usually a little shorter.
                passage = passage.left(passage.lastIndexOf(u' '));
                pasted.push_back({passage, path});
            }
            const QStringList words = text_words(text);
            if (words300.size() < 20 && prose && words.size() > 700) {
                // More than 700 words are certain here, so the range is positive and 300 words
                // always follow the start: of 701 words the last possible start is 400, and the
                // passage ends with word 699, counting from 0.
                const qsizetype at = qsizetype(rng() % std::uint32_t(words.size() - 300));
                words300.push_back({words.mid(at, 300).join(u' '), path});
            }
            if (three.size() < 20) {
                std::vector<QString> few;
                // A term repeated in the document is taken once, so that the three words of a
                // query differ.
                std::set<QByteArray> taken;
                for (const QByteArray &t : documents.terms(content)) {
                    const auto it = documents_of.find(t);
                    // Two to five documents hold the term: rare enough to point at a document, yet
                    // no single word settles which one.
                    if (it != documents_of.end() && it->second >= 2 && it->second <= 5 && t.size() >= 4 &&
                        all_letters(QString::fromUtf8(t)) && taken.insert(t).second)
                        few.push_back(QString::fromUtf8(t));
                }
                if (few.size() >= 3) {
                    std::shuffle(few.begin(), few.end(), rng);
                    three.push_back({few[0] + u' ' + few[1] + u' ' + few[2], path});
                }
            }
            // Ends the walk once all three lists are full; otherwise it goes on through all long
            // documents, and lists may stay shorter.
            if (pasted.size() == 20 && words300.size() == 20 && three.size() == 20)
                break;
        }
        report(store, "pasted passage of 2,000 characters (prose)", pasted, 5, ">= 95 %, <= 300 ms");
        report(store, "300 words of one document (prose)", words300, 5, "top 5");
        report(store, "three words only a few documents share", three, 10, "top 10");
    }

    // The end of a compound: a word that ends a longer term of one document
    // and begins none.
    {
        std::vector<Probe> probes;
        std::vector<const Term *> long_terms;
        for (const Term &t : terms) {
            const QString s = QString::fromUtf8(t.text);
            if (t.documents == 1 && s.size() >= 10 && s.size() <= 24 && all_letters(s))
                long_terms.push_back(&t);
        }
        std::shuffle(long_terms.begin(), long_terms.end(), rng);
        sql::Statement find(documents.db(), "SELECT path FROM documents WHERE documents MATCH ?");
        for (const Term *t : long_terms) {
            if (probes.size() == 50)
                break;
            const QString s = QString::fromUtf8(t->text);
            // From "regenschirm" this takes "schirm".
            const QString end = s.right(6);
            // If some term began with these letters, a plain prefix search would find it, and the
            // case would no longer test the inside of words.
            if (some_term_begins_with(terms, end.toUtf8()))
                continue;
            find.reset();
            // No star here: the whole term is looked up, and as it stands in one document, the
            // first row is the answer.
            find.bind(1, QStringLiteral("\"") + s + QStringLiteral("\""));
            if (!find.step())
                continue;
            probes.push_back({end, find.text(0)});
        }
        report(store, "end of a compound (6 letters)", probes, 10, ">= 90 %");
    }

    // A common word: its hits over the folders.
    QString common;
    {
        sql::Connection db(db_name);
        db.exec("CREATE VIRTUAL TABLE temp.trust_columns USING fts5vocab(main, documents, col)");
        sql::Statement select(db, "SELECT term, doc FROM temp.trust_columns WHERE col = 'content' AND "
                                  "length(term) >= 6 ORDER BY doc DESC");
        qint64 holding = 0;
        // Rows come with the highest document count first, so the first term made of letters only
        // is the most common one.
        while (select.step()) {
            if (all_letters(select.text(0))) {
                common = select.text(0);
                holding = select.int64(1);
                break;
            }
        }
        // The folders: the first part of a path after what all paths share.
        sql::Statement paths(db, "SELECT path FROM documents");
        QString root;
        bool first = true;
        while (paths.step()) {
            const QString p = paths.text(0);
            if (first) {
                root = p;
                first = false;
            }
            // Shortens `root` to what it shares with each path in turn.
            qsizetype n = 0;
            while (n < root.size() && n < p.size() && root[n] == p[n])
                ++n;
            root.truncate(n);
        }
        // Cuts back to a whole folder: "/a/docs/x/1" and "/a/docs/xy/2" share "/a/docs/x", which
        // becomes "/a/docs/".
        root.truncate(root.lastIndexOf(u'/') + 1);
        // Needs the final `root`, hence the second pass over the paths. A file lying directly in
        // the root counts as a folder of its own name.
        const auto folder = [&](const QString &path) { return path.mid(root.size()).section(u'/', 0, 0); };
        std::set<QString> all;
        sql::Statement everything(db, "SELECT path FROM documents");
        while (everything.step())
            all.insert(folder(everything.text(0)));
        const QList<SearchHit> hits = store.search(common);
        std::set<QString> shown;
        for (const SearchHit &h : hits)
            shown.insert(folder(h.path));
        std::printf("%-44s \"%s\" (content of %lld documents): %lld hits from %zu of %zu folders\n",
                    "common word over the folders", qPrintable(common), (long long)holding,
                    (long long)hits.size(), shown.size(), all.size());
    }

    // Times.
    std::printf("\n");
    {
        std::vector<double> a, b;
        // Both searches take turns, so that a change in the machine's load during the run touches
        // both medians alike. The loop makes one pair more than `runs`.
        for (int i = 0; i <= runs; ++i) {
            a.push_back(measure(1, [&] { store.search(common); }).median);
            b.push_back(measure(1, [&] { literal_rows(db_name, common, false); }).median);
        }
        std::printf("%-44s %6.1f ms, literal statement %.1f ms: %.2f x   [target <= 0.35 x]\n",
                    "common word, median", median(a), median(b), median(a) / median(b));
    }
    {
        // Two neighbouring letters of a long word of one document swapped.
        QString typo;
        for (const Unique &u : unique) {
            if (u.word.size() >= 9) {
                typo = u.word;
                // "regenschirm" becomes "regneschirm".
                std::swap(typo[3], typo[4]);
                // The swapped form must itself have no full-text rows; otherwise the search would
                // not have to correct anything. This also drops words whose two letters are equal,
                // as swapping leaves them unchanged.
                if (full_text_rows(db_name, typo) == 0)
                    break;
                typo.clear();
            }
        }
        const Figures f = measure(runs, [&] { store.search(typo); });
        std::printf("%-44s %6.1f ms (\"%s\")   [target <= 150 ms at 30k]\n", "misspelled word, median",
                    f.median, qPrintable(typo));
    }
    if (!pasted.empty()) {
        // A quarter of the runs, but at least three: 40 gives 10, and 8 gives 3.
        const Figures f = measure(std::max(3, runs / 4), [&] { store.search(pasted.front().query); });
        std::printf("%-44s %6.1f ms   [target <= 300 ms]\n", "pasted passage, median", f.median);
        const auto [extra, sqlite] = peak_extra_mib(cache, pasted.front().query);
        std::printf("%-44s %6.1f MiB   [target < 64 MiB]\n", "peak extra memory, pasted passage", extra);
    }
    if (!unique.empty()) {
        const auto [extra, sqlite] = peak_extra_mib(cache, unique.front().word);
        std::printf("%-44s %6.1f MiB (the vocabulary read in this process)\n",
                    "peak extra memory, word of one document", extra);
        const auto [common_extra, common_sqlite] = peak_extra_mib(cache, common);
        std::printf("%-44s %6.1f MiB\n", "peak extra memory, common word", common_extra);
    }
    {
        // Cancelled 100 ms into its wait for another connection's lock.
        double worst = 0;
        // Each round has its own connection, cancel object and thread, so nothing carries over
        // from the round before.
        for (int i = 0; i < 5; ++i) {
            sql::Connection writer(db_name);
            // Holds the database against other connections, so that the search has a lock to wait
            // for.
            writer.exec("BEGIN EXCLUSIVE");
            search::SearchCancel cancel;
            CancelledSearch thread(store, common, cancel);
            thread.start();
            // Gives the thread time to start and reach the lock before it is cancelled.
            QThread::msleep(100);
            QElapsedTimer timer;
            timer.start();
            cancel.cancel();
            // Must come before the ROLLBACK: with the lock released, the search could go on by
            // itself and the time would no longer show the effect of cancel(). It also ensures the
            // thread has ended before the objects it refers to are destroyed.
            thread.wait();
            worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
            writer.exec("ROLLBACK");
        }
        std::printf("%-44s %6.1f ms   [target <= 100 ms]\n", "stop after cancel() during a lock wait", worst);
    }
    // Missed targets do not change the exit code; they show only in the printed lines.
    return 0;
}

} // namespace orv::bench
