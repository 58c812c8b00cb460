/*
 * Produces repeatable UTF-8 text of any length, either simulated sensor readings or random
 * characters. Corpus::make() picks the generator by name, and each call to generate() appends to
 * the caller's string and carries on where the last one stopped, so the chunk sizes do not change
 * the text. Each generator owns a CorpusRandom with a fixed seed. Adding, removing or reordering a
 * draw therefore changes everything that follows it in the stream.
 */
#include "bench/corpus.h"

#include <algorithm>
#include <charconv>
#include <cmath>

std::uint64_t CorpusRandom::next()
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    // The state itself only advances by a fixed odd step, wrapping at 2^64; the scrambling is done
    // on this copy.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double CorpusRandom::gaussian()
{
    // Every second call returns the stored sine half and draws nothing. A board reading makes two
    // calls, so its temperature and humidity come from one pair.
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    // Box-Muller: two uniforms in (0, 1] give two independent normals.
    const double u = double((next() >> 11) + 1) * 0x1.0p-53;
    // u and v are drawn in separate statements to fix their order. The 1 added to u keeps it above
    // 0, where the logarithm would make the radius infinite.
    const double v = double(next() >> 11) * 0x1.0p-53;
    const double radius = std::sqrt(-2.0 * std::log(u));
    spare_ = radius * std::sin(2.0 * M_PI * v);
    has_spare_ = true;
    return radius * std::cos(2.0 * M_PI * v);
}

namespace {

void put_int(std::string& out, long long value)
{
    // The longest value, the lowest long long, takes 20 characters with its sign, so to_chars()
    // cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// With two decimals, as a board's printf("%.2f") does.
void put_fixed2(std::string& out, double value)
{
    // Rounding before splitting lets a carry reach the whole part: 9.999 becomes 1000, then
    // "10.00". The sign is written apart because -0.05 becomes -5, whose whole part is 0 and would
    // lose the minus.
    long long hundredths = std::llround(value * 100.0);
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    put_int(out, hundredths / 100);
    out += '.';
    out += char('0' + hundredths / 10 % 10);
    out += char('0' + hundredths % 10);
}

// A random walk that stays within what the sensor can read.
double reflect(double value, double low, double high)
{
    // Folds the overshoot back once, so 85.02 with a limit of 85 gives 84.98. This relies on steps
    // much smaller than the range.
    if (value < low)
        return 2 * low - value;
    if (value > high)
        return 2 * high - value;
    return value;
}

// "board" and "nobreak" share this class and its seed, so their streams differ only in the
// separator byte.
class BoardCorpus : public Corpus {
public:
    explicit BoardCorpus(char separator) : separator_(separator) {}

    void generate(std::string& out, std::size_t bytes) override
    {
        // The target counts from what `out` already holds. Readings are never cut, so the result
        // may overshoot by part of one.
        const std::size_t target = out.size() + bytes;
        while (out.size() < target)
            reading(out);
    }

private:
    void reading(std::string& out)
    {
        static constexpr const char* failures[] = {"ERREUR", "ALERTE", "TIMEOUT", "CRC"};
        static constexpr const char* messages[] = {
            "Étalonnage du capteur terminé, décalage corrigé de 0,12 °C",
            "Humidité élevée : vérifiez l'étanchéité du boîtier",
            "Redémarrage du module Wi-Fi après perte de la connexion",
            "Tension d'alimentation basse, passage en mode économie d'énergie",
            "Mémoire tampon pleine : mesures envoyées en différé",
            "Réveil programmé dans 15 min, capteurs mis en veille",
            "Échec de lecture I²C, nouvel essai dans 50 ms",
            "Température hors de la plage prévue, seuil d'alerte à 40 °C",
        };
        millis_ += 100 + random_.between(-2, 2);
        temperature_ = reflect(temperature_ + 0.03 * random_.gaussian(), -40, 85);
        humidity_ = reflect(humidity_ + 0.05 * random_.gaussian(), 0, 100);
        for (int& adc : adc_)
            adc = std::clamp(adc + random_.between(-6, 6), 0, 4095);

        out += "t=";
        put_int(out, millis_);
        out += " ms T=";
        put_fixed2(out, temperature_);
        out += " °C H=";
        put_fixed2(out, humidity_);
        out += " % ADC=";
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                out += ',';
            put_int(out, adc_[i]);
        }
        out += " etat=";
        // The second draw happens only on a failure. Its bound must match the length of
        // `failures`, as the 8 below must match `messages`.
        out += random_.below(100) == 0 ? failures[random_.below(4)] : "OK";
        out += separator_;
        if (random_.below(200) == 0) {
            out += "t=";
            put_int(out, millis_);
            out += " ms MSG ";
            out += messages[random_.below(8)];
            out += separator_;
        }
    }

    const char separator_;
    CorpusRandom random_{0x5EED0B0A4D};
    long long millis_ = 0;
    double temperature_ = 21.5;
    double humidity_ = 45.0;
    int adc_[4] = {512, 1023, 2048, 3071};
};

class RandomCorpus : public Corpus {
public:
    void generate(std::string& out, std::size_t bytes) override
    {
        static constexpr const char* accented[] = {"é", "è", "à", "ç", "ù", "ê", "ô", "É"};
        const std::size_t target = out.size() + bytes;
        while (out.size() < target) {
            // One draw serves a whole character: the high half picks its kind, the low half the
            // ASCII character, from 0x20 to 0x7E. An accented letter takes two bytes, so the text
            // may end one byte past the target.
            const std::uint64_t draw = random_.next();
            const std::uint32_t pick = std::uint32_t(draw >> 32);
            if (pick % 60 == 0)
                out += '\n';
            else if ((pick >> 8) % 32 == 0)
                out += accented[(pick >> 16) % 8];
            else
                out += char(0x20 + std::uint32_t(draw) % 95);
        }
    }

private:
    CorpusRandom random_{0x5EEDCA5E};
};

} // namespace

std::vector<std::string_view> Corpus::names()
{
    // A new name must be added both here and in make(), which returns null for names it does not
    // test.
    return {"board", "nobreak", "random"};
}

std::unique_ptr<Corpus> Corpus::make(std::string_view name)
{
    if (name == "board")
        return std::make_unique<BoardCorpus>('\n');
    if (name == "nobreak")
        return std::make_unique<BoardCorpus>(' ');
    if (name == "random")
        return std::make_unique<RandomCorpus>();
    return nullptr;
}
