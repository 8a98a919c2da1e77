/*
 * Makes town and street names from a numeric key in a chosen language style. style_of maps a
 * Language to fixed word lists. Each name hashes the key with its own salt, and different bit
 * ranges of that one hash choose each word by modulo, so a key and language always give the same
 * name. Town names glue a head to a tail. Street names are a main-street name or a stem joined to
 * a street kind in the order the style's Join asks for.
 */
#include "names.hpp"

#include <array>
#include <span>
#include <string_view>

#include "random.hpp"

namespace graph_synth {

namespace {

using Words = std::span<const std::string_view>;

// All lists in a style are spans over the constexpr arrays below, which live for the whole
// program, so the views never dangle.
struct NameStyle {
  Words city_heads;
  Words city_tails;
  Words main_streets;
  Words street_stems;
  Words street_kinds;
  // How stem and kind combine: "Linden" + "straße", "Rue " + "Pasteur", "Savska" + " ulica".
  enum class Join { glued, kind_first, kind_last } join;
};

// Turns each array into a span of its own size, so pick's modulo always matches the list length.
template <std::size_t N>
constexpr Words words(const std::array<std::string_view, N>& list) {
  return Words(list);
}

// Heads ending in a space, such as "Bad " or "Sankt ", give two-word town names.
constexpr std::array<std::string_view, 22> kGermanHeads{
    "Linden", "Eich",  "Wald", "Stein", "Bern",  "Roth",  "Hohen", "Kirch",   "Neu",  "Alt",    "Grün",
    "Sonnen", "Wolfs", "Mar",  "Ried",  "Ebers", "Fried", "Hein",  "Ludwigs", "Bad ", "Sankt ", "Ober"};
constexpr std::array<std::string_view, 16> kGermanTails{
    "burg", "berg", "dorf",  "heim",  "hausen",  "ingen",  "stadt",   "feld",
    "bach", "au",   "brunn", "hofen", "kirchen", "weiler", "stetten", "wang"};
constexpr std::array<std::string_view, 8> kGermanMain{"Hauptstraße", "Bahnhofstraße", "Marktstraße",
                                                      "Kirchstraße", "Poststraße",    "Landstraße",
                                                      "Ringstraße",  "Schulstraße"};
constexpr std::array<std::string_view, 30> kGermanStems{
    "Garten",  "Berg",   "Linden",   "Mühlen", "Wald",   "Feld",    "Rosen",  "Birken",  "Eichen", "Buchen",
    "Brunnen", "Sonnen", "Wiesen",   "Bach",   "Burg",   "Schloss", "Ahorn",  "Tannen",  "Dorf",   "Kreuz",
    "Mozart",  "Goethe", "Schiller", "Kepler", "Blumen", "Amsel",   "Finken", "Lerchen", "Weiden", "Hasel"};
constexpr std::array<std::string_view, 5> kGermanKinds{"straße", "weg", "gasse", "allee", "steig"};

constexpr std::array<std::string_view, 14> kFrenchHeads{"Saint-", "Mont",  "Ville", "Beau",  "Cham",
                                                        "Bel",    "Font",  "Mar",   "Roche", "Val",
                                                        "Port",   "Chate", "Bour",  "Sou"};
constexpr std::array<std::string_view, 11> kFrenchTails{"ville", "court", "mont", "lieu",  "ac",  "y",
                                                        "ières", "bourg", "fort", "champ", "aine"};
constexpr std::array<std::string_view, 6> kFrenchMain{"Grande Rue",         "Avenue de la Gare",
                                                      "Boulevard Gambetta", "Rue de la République",
                                                      "Avenue Jean Jaurès", "Rue Nationale"};
constexpr std::array<std::string_view, 20> kFrenchStems{
    "de la Gare", "de l'Église",    "Victor Hugo",  "des Écoles", "du Moulin",   "de la Paix", "Pasteur",
    "des Lilas",  "du Château",     "des Tilleuls", "du Stade",   "Voltaire",    "de Verdun",  "des Fleurs",
    "du Lac",     "de la Fontaine", "des Vignes",   "Molière",    "des Acacias", "du Marché"};
// The trailing spaces are needed because kind_first styles put the kind directly before the stem.
constexpr std::array<std::string_view, 4> kFrenchKinds{"Rue ", "Chemin ", "Impasse ", "Allée "};

constexpr std::array<std::string_view, 15> kItalianHeads{"Monte", "San ",  "Castel", "Borgo", "Villa",
                                                         "Ponte", "Roc",   "Mar",    "Sal",   "Cas",
                                                         "Val",   "Fonta", "Ber",    "Lu",    "Tor"};
constexpr std::array<std::string_view, 11> kItalianTails{"ano", "ino",   "ello", "ate",  "ago", "ona",
                                                         "ese", "iglio", "ara",  "enza", "ola"};
constexpr std::array<std::string_view, 6> kItalianMain{"Corso Italia",         "Via Roma",
                                                       "Viale della Stazione", "Corso Vittorio Emanuele",
                                                       "Via Nazionale",        "Viale Europa"};
constexpr std::array<std::string_view, 20> kItalianStems{
    "Garibaldi", "Mazzini",   "Dante",        "Verdi",    "Cavour",    "della Repubblica", "delle Rose",
    "dei Mille", "San Marco", "XX Settembre", "Marconi",  "Matteotti", "dei Tigli",        "del Lago",
    "Manzoni",   "Leopardi",  "Galilei",      "del Sole", "dei Pini",  "della Chiesa"};
constexpr std::array<std::string_view, 3> kItalianKinds{"Via ", "Vicolo ", "Viale "};

constexpr std::array<std::string_view, 13> kSlavicHeads{
    "Nova ", "Stara ", "Grad", "Bel", "Kra", "Lju", "Most", "Pod", "Zla", "Bre", "Sla", "Dob", "Vel"};
constexpr std::array<std::string_view, 10> kSlavicTails{"ice",   "ov",  "ava", "ec",  "in",
                                                        "ograd", "any", "ovo", "nik", "ina"};
constexpr std::array<std::string_view, 4> kSlavicMain{"Glavna cesta", "Slovenska cesta", "Tržaška cesta",
                                                      "Kolodvorska ulica"};
constexpr std::array<std::string_view, 15> kSlavicStems{
    "Lipova", "Brezova", "Školska",    "Vrtna",      "Mlinska",   "Cerkvena", "Gozdna", "Travniška",
    "Gorska", "Savska",  "Prešernova", "Cankarjeva", "Jadranska", "Dunajska", "Sončna"};
// The leading spaces separate the kind from the stem in kind_last styles.
constexpr std::array<std::string_view, 3> kSlavicKinds{" ulica", " cesta", " pot"};

constexpr std::array<std::string_view, 11> kHungarianHeads{"Szent", "Kis", "Nagy", "Bala", "Kecs", "Szeg",
                                                           "Pécs",  "Gyö", "Buda", "Tata", "Eger"};
constexpr std::array<std::string_view, 8> kHungarianTails{"vár",  "falva", "háza",  "egyháza",
                                                          "szeg", "hely",  "telek", "ős"};
constexpr std::array<std::string_view, 4> kHungarianMain{"Fő utca", "Kossuth Lajos utca", "Rákóczi út",
                                                         "Szabadság tér"};
constexpr std::array<std::string_view, 12> kHungarianStems{
    "Petőfi", "Széchenyi", "Arany János", "Ady Endre", "Dózsa György", "Bartók Béla",
    "Jókai",  "Táncsics",  "Béke",        "Kert",      "Malom",        "Rózsa"};
constexpr std::array<std::string_view, 3> kHungarianKinds{" utca", " út", " köz"};

constexpr std::array<std::string_view, 13> kDutchHeads{
    "Hoog", "Noord", "Zuid", "Oost", "Wes", "Zand", "Berg", "Dord", "Ams", "Haar", "Lei", "Rotter", "Alk"};
constexpr std::array<std::string_view, 10> kDutchTails{"dam",  "drecht", "veen",   "hoven", "wijk",
                                                       "berg", "lo",     "huizen", "horst", "voort"};
constexpr std::array<std::string_view, 4> kDutchMain{"Hoofdstraat", "Stationsweg", "Markt", "Dorpsstraat"};
constexpr std::array<std::string_view, 12> kDutchStems{"Kerk",   "Molen", "School", "Linden",
                                                       "Beuken", "Eiken", "Wilgen", "Oranje",
                                                       "Haven",  "Vaart", "Brug",   "Tulp"};
constexpr std::array<std::string_view, 4> kDutchKinds{"straat", "weg", "laan", "dijk"};

constexpr std::array<std::string_view, 12> kDanishHeads{"Nør",  "Sønder", "Øster", "Vester", "Hol", "Ros",
                                                        "Sila", "Kol",    "Fre",   "Her",    "Ål",  "Hel"};
constexpr std::array<std::string_view, 9> kDanishTails{"by",  "borg", "rup",  "sted", "købing",
                                                       "lev", "ør",   "holm", "bæk"};
constexpr std::array<std::string_view, 4> kDanishMain{"Hovedgaden", "Stationsvej", "Torvet", "Algade"};
constexpr std::array<std::string_view, 12> kDanishStems{"Kirke", "Skole", "Mølle", "Strand", "Skov", "Eng",
                                                        "Bøge",  "Lind",  "Have",  "Torve",  "Rose", "Birke"};
constexpr std::array<std::string_view, 4> kDanishKinds{"gade", "vej", "stræde", "allé"};

// Syllables for surname-like stems, so street names do not run out in large towns.
constexpr std::array<std::string_view, 21> kSyllables{"ber", "dor", "fal", "gan", "hel", "kor", "lin",
                                                      "mar", "nor", "pel", "ros", "sel", "tan", "ver",
                                                      "wal", "zer", "ab",  "ed",  "il",  "or",  "un"};

// Each style is built once, on first use, as a function-local static.
const NameStyle& style_of(Language language) {
  static const NameStyle kGerman{words(kGermanHeads), words(kGermanTails), words(kGermanMain),
                                 words(kGermanStems), words(kGermanKinds), NameStyle::Join::glued};
  static const NameStyle kFrench{words(kFrenchHeads), words(kFrenchTails), words(kFrenchMain),
                                 words(kFrenchStems), words(kFrenchKinds), NameStyle::Join::kind_first};
  static const NameStyle kItalian{words(kItalianHeads), words(kItalianTails), words(kItalianMain),
                                  words(kItalianStems), words(kItalianKinds), NameStyle::Join::kind_first};
  static const NameStyle kSlavic{words(kSlavicHeads), words(kSlavicTails), words(kSlavicMain),
                                 words(kSlavicStems), words(kSlavicKinds), NameStyle::Join::kind_last};
  static const NameStyle kHungarian{words(kHungarianHeads), words(kHungarianTails),
                                    words(kHungarianMain),  words(kHungarianStems),
                                    words(kHungarianKinds), NameStyle::Join::kind_last};
  static const NameStyle kDutch{words(kDutchHeads), words(kDutchTails), words(kDutchMain),
                                words(kDutchStems), words(kDutchKinds), NameStyle::Join::glued};
  static const NameStyle kDanish{words(kDanishHeads), words(kDanishTails), words(kDanishMain),
                                 words(kDanishStems), words(kDanishKinds), NameStyle::Join::glued};
  switch (language) {
    case Language::german:
      return kGerman;
    case Language::french:
      return kFrench;
    case Language::italian:
      return kItalian;
    case Language::slavic:
      return kSlavic;
    case Language::hungarian:
      return kHungarian;
    case Language::dutch:
      return kDutch;
    case Language::danish:
      return kDanish;
  }
  // Reached only for a Language value outside the listed cases, which then falls back to the
  // German words.
  return kGerman;
}

// Uses the low bits of h; callers shift h to use different bits for different words.
std::string_view pick(Words list, std::uint64_t h) { return list[h % list.size()]; }

}  // namespace

std::string city_name(Language language, std::uint64_t key) {
  const NameStyle& style = style_of(language);
  // The salt keeps town names independent of street names made from the same key.
  const std::uint64_t h = hash_key({key, salt(Salt::city_name)});
  std::string name(pick(style.city_heads, h));
  // The tail uses bits from 20 up, so it varies separately from the head. German has 22 heads and
  // 16 tails, which allows 352 town names.
  name += pick(style.city_tails, h >> 20);
  return name;
}

std::string street_name(Language language, std::uint64_t key, bool main_street) {
  const NameStyle& style = style_of(language);
  const std::uint64_t h = hash_key({key, salt(Salt::street_name)});
  // Main streets come straight from the short fixed list, with no stem or kind.
  if (main_street) return std::string(pick(style.main_streets, h));
  std::string stem;
  // Two of the five residues, so about 40% of ordinary streets get a made-up stem.
  if ((h >> 8) % 5 < 2) {
    // 21 syllables give 441 stems. For example, "mar" + "ed" makes "mared".
    stem = std::string(pick(kSyllables, h >> 16)) + std::string(pick(kSyllables, h >> 24));
    // Capitalising by ASCII arithmetic works because every syllable starts with a lowercase ASCII
    // letter: "mared" becomes "Mared".
    stem[0] = static_cast<char>(stem[0] - 'a' + 'A');
    // Slavic and Hungarian stems get "ova", so "Mared" becomes "Maredova" before " ulica".
    if (style.join == NameStyle::Join::kind_last) stem += "ova";
  } else {
    stem = pick(style.street_stems, h >> 16);
  }
  // The kind is taken from bits 40 and up, apart from the bits used for the stem.
  const std::string_view kind = pick(style.street_kinds, h >> 40);
  switch (style.join) {
    case NameStyle::Join::glued:
      return stem + std::string(kind);
    case NameStyle::Join::kind_first:
      return std::string(kind) + stem;
    case NameStyle::Join::kind_last:
      // Same concatenation as glued. The kind_last kinds carry their own leading space, which
      // keeps the words apart.
      return stem + std::string(kind);
  }
  // Not reached for any of the three Join values.
  return stem;
}

}  // namespace graph_synth
