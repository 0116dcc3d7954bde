// SPDX-License-Identifier: GPL-3.0-or-later
#include "search_corpus.h"

#include "store/sqlite.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orv::bench {

namespace {

// Builds an artificial corpus from a seed and writes it to a database. A list of distinct words is
// put together from syllable pieces, and a word's position in it serves as its frequency rank.
// TextMaker draws from that list, by falling weight for running text and evenly for names.
// generate_corpus() inserts one row per document and takes its random draws from TextMaker's
// engine, so an added or moved draw changes the documents after it.
constexpr int kVocabularySize = 40000;

// UTF-8 pieces; a few carry umlauts and sharp s so that folding matters.
const char *const kOnsets[] = {"b", "d", "f",   "g",  "h",  "k",  "l",  "m",  "n",  "p",   "r",  "s", "t",
                               "w", "z", "sch", "st", "br", "gr", "kl", "pf", "tr", "spr", "fr", "bl"};
const char *const kVowels[] = {"a", "e", "i", "o", "u", "ei", "au", "ie", "ä", "ö", "ü", "e", "a", "e"};
const char *const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "ch", "ng", "nd", "rt", "ß", "ck", "m"};

// The remainder gives an index from 0 to N - 1, so repeated entries act as weights: the empty coda
// has 3 chances in 15.
template <typename T, std::size_t N> const T &pick(const T (&items)[N], std::mt19937 &rng)
{
    return items[rng() % N];
}

std::vector<std::string> make_vocabulary(const CorpusShape &shape)
{
    std::mt19937 rng(shape.seed);
    std::set<std::string> seen;
    std::vector<std::string> words;
    words.reserve(kVocabularySize);
    while (static_cast<int>(words.size()) < kVocabularySize) {
        const int rank = static_cast<int>(words.size());
        // Common words are short, rare ones long, as in real text.
        const int syllables = rank < 60 ? 1 + static_cast<int>(rng() % 2) : 2 + static_cast<int>(rng() % 3);
        std::string word;
        for (int s = 0; s < syllables; ++s) {
            word += pick(kOnsets, rng);
            word += pick(kVowels, rng);
            if (s == syllables - 1 || rng() % 3 == 0)
                word += pick(kCodas, rng);
        }
        // A repeated word is dropped and its rank tried again with new draws, so the list holds
        // each word once.
        if (seen.insert(word).second)
            words.push_back(word);
    }
    return words;
}

// Expects a non-empty word that starts with a lower-case letter; for ASCII the offset between the
// cases turns 'b' into 'B'. An umlaut takes two bytes in UTF-8, so both are replaced together.
std::string capitalised(const std::string &word)
{
    std::string out = word;
    const unsigned char first = static_cast<unsigned char>(out[0]);
    if (first < 0x80) {
        out[0] = static_cast<char>(first - 'a' + 'A');
    } else if (out.compare(0, 2, "ä") == 0) {
        out.replace(0, 2, "Ä");
    } else if (out.compare(0, 2, "ö") == 0) {
        out.replace(0, 2, "Ö");
    } else if (out.compare(0, 2, "ü") == 0) {
        out.replace(0, 2, "Ü");
    }
    return out;
}

class TextMaker
{
public:
    TextMaker(const std::vector<std::string> &words, quint32 seed) : words_(words), rng_(seed)
    {
        // Rank 0 weighs 1 / 2^1.05, about 0.48, and rank 2 weighs 1 / 4^1.05, about 0.23. The
        // distribution normalises the weights, so they need not add up to 1.
        std::vector<double> weights(words.size());
        for (std::size_t r = 0; r < words.size(); ++r)
            weights[r] = 1.0 / std::pow(static_cast<double>(r) + 2.0, 1.05);
        zipf_ = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    const std::string &word() { return words_[static_cast<std::size_t>(zipf_(rng_))]; }
    // A word from the middle of the list, as file and folder names use.
    const std::string &name_word() { return words_[100 + rng_() % 20000]; }
    std::mt19937 &rng() { return rng_; }

    // The size is checked only between sentences, so the result ends with a whole sentence and
    // usually runs somewhat past `bytes`; the extra reserve leaves room for that.
    std::string text(std::size_t bytes)
    {
        std::string out;
        out.reserve(bytes + 200);
        int sentence = 0;
        while (out.size() < bytes) {
            const int length = 4 + static_cast<int>(rng_() % 15);
            for (int i = 0; i < length; ++i) {
                if (i == 0)
                    out += capitalised(word());
                else if (rng_() % 40 == 0)
                    out += std::to_string(rng_() % 3000);
                else
                    out += word();
                if (i + 1 < length)
                    out += (rng_() % 12 == 0) ? ", " : " ";
            }
            out += (rng_() % 15 == 0) ? "? " : ". ";
            if (++sentence % 7 == 0)
                out += "\n\n";
        }
        return out;
    }

private:
    // Held by reference: the list must outlive this object, and name_word() needs at least 20100
    // entries in it.
    const std::vector<std::string> &words_;
    std::mt19937 rng_;
    std::discrete_distribution<int> zipf_;
};

} // namespace

QStringList corpus_vocabulary(const CorpusShape &shape)
{
    QStringList out;
    for (const std::string &word : make_vocabulary(shape))
        out.append(QString::fromStdString(word));
    return out;
}

void generate_corpus(const QString &db_name, const CorpusShape &shape)
{
    const std::vector<std::string> words = make_vocabulary(shape);
    TextMaker maker(words, shape.seed + 1);
    // The median is 6000 bytes and one standard deviation spans about 2200 to 16300; the clamp
    // below cuts off the tails.
    std::lognormal_distribution<double> size(std::log(6000.0), 1.0);
    const char *const extensions[] = {".pdf", ".pdf", ".pdf", ".txt", ".md", ".csv", ".log"};
    const char *const departments[] = {"verwaltung", "technik", "vertrieb", "personal", "einkauf", "recht"};

    sql::Connection db(db_name);
    db.exec("BEGIN");
    sql::Statement insert(db, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)");
    for (int i = 0; i < shape.documents; ++i) {
        std::mt19937 &rng = maker.rng();
        std::string filename = maker.name_word();
        // Appended piece by piece: GCC 12 warns falsely about "_" + string.
        if (rng() % 2 == 0) {
            filename += '_';
            filename += maker.name_word();
        }
        if (rng() % 3 == 0) {
            filename += '_';
            filename += std::to_string(2000 + rng() % 25);
        }
        filename += pick(extensions, rng);
        // With 30000 documents the giant is number 15000, the large ones are 250, 750 and so on,
        // and the small ones given kGiantWord are 7, 7507, 15007 and 22507.
        const bool giant = i == shape.documents / 2 && shape.giant_bytes > 0;
        if (giant)
            filename = std::string(kGiantWord) + ".txt";
        const std::string path = std::string("/srv/archiv/") + pick(departments, rng) + "/" +
                                 std::to_string(2010 + rng() % 15) + "/" + filename;
        std::size_t bytes;
        if (giant)
            bytes = shape.giant_bytes;
        else if (shape.large_every > 0 && i % shape.large_every == shape.large_every / 2)
            bytes = 2'000'000 + rng() % 4'000'000;
        else
            bytes = static_cast<std::size_t>(std::clamp(size(rng), 200.0, 400000.0));
        std::string content = maker.text(bytes);
        if (giant || i % (shape.documents / 4) == 7)
            content = std::string(kGiantWord) + ". " + content;
        insert.bind(1, QByteArray::fromStdString(filename));
        insert.bind(2, QByteArray::fromStdString(path));
        insert.bind(3, QByteArray::fromStdString(content));
        sql::run_to_end(insert);
        // The statement is prepared once and used for every row; SQLite takes new values only
        // after a reset.
        insert.reset();
    }
    db.exec("COMMIT");
}

} // namespace orv::bench
