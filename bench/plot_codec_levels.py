"""Draws the codec-level benchmark's CSV as one picture, and prints its
figures and the speed goals as Markdown tables.

    plot_codec_levels.py FIGURES.csv PICTURE.png
    plot_codec_levels.py --table FIGURES.csv

The picture: one panel per codec (narrow forms above, wide forms below),
throughput of the buffer's bytes against the buffer's size at each SIMD
level, with memcpy of the same bytes and the codec's fresh-block limit as
lines. The tables: each codec at the highest level of the run against
memcpy, its limit and the scalar loop, then each goal met or missed.
"""
import csv
import sys

PANELS = [
    "Base64EncodeA", "Base64Decode(char*)", "HexEncodeA", "HexDecode(char*)",
    "Base64Encode", "Base64Decode(wchar_t*)", "HexEncode", "HexDecode(wchar_t*)",
]
LEVEL_STYLE = {
    "scalar": ("#1f77b4", "o"),
    "ssse3": ("#2ca02c", "s"),
    "avx2": ("#d62728", "^"),
    "avx512": ("#9467bd", "D"),
}


def size_label(n):
    if n >= 1 << 20:
        return "%d MiB" % (n >> 20)
    return "%d KiB" % (n >> 10)


NARROW_OF = {
    "Base64Encode": "Base64EncodeA", "Base64Decode(wchar_t*)": "Base64Decode(char*)",
    "HexEncode": "HexEncodeA", "HexDecode(wchar_t*)": "HexDecode(char*)",
}
BIG = [1 << 20, 8 << 20, 64 << 20]
SMALL = [4 << 10, 64 << 10]
# (codec, column, goal, sizes): column x_limit, x_memcpy or x_scalar at the
# run's highest level.
GOALS = [
    ("Base64EncodeA", "x_limit", 0.9, BIG), ("Base64EncodeA", "x_memcpy", 0.25, SMALL),
    ("Base64Decode(char*)", "x_limit", 0.8, BIG), ("Base64Decode(char*)", "x_memcpy", 0.18, SMALL),
    ("HexEncodeA", "x_limit", 0.95, BIG), ("HexEncodeA", "x_memcpy", 0.3, [4 << 10]),
    ("HexDecode(char*)", "x_scalar", 3.0, SMALL + BIG),
]


def table(source):
    rows = list(csv.DictReader(open(source, newline="")))
    levels = [lv for lv in LEVEL_STYLE if any(r["level"] == lv for r in rows)]
    top = levels[-1]
    arch = rows[0]["arch"]
    sizes = sorted({int(r["size"]) for r in rows if not r["series"].endswith("appends")})
    fig = {(r["series"], r["level"], int(r["size"])): r for r in rows}

    def at(name, size, column, level=top):
        return float(fig[(name, level, size)][column])

    def seconds(name, size, level=top):
        return float(fig[(name, level, size)]["seconds"])

    print("%s, highest level %s: throughput (GB/s of the buffer's bytes) and ratios"
          % (arch, top))
    print()
    print("| codec | figure | " + " | ".join(size_label(s) for s in sizes) + " |")
    print("|---|---|" + "---|" * len(sizes))
    for name in PANELS[:4] + PANELS[4:]:
        cells = [
            ("GB/s", lambda s: "%.2f" % (float(fig[(name, top, s)]["mb_per_s"]) / 1000)),
            ("x memcpy", lambda s: "%.3f" % at(name, s, "x_memcpy")),
            ("x limit", lambda s: "%.2f" % at(name, s, "x_limit")),
            ("x scalar", lambda s: "%.2f" % at(name, s, "x_scalar")),
            ("limit x memcpy", lambda s: "%.3f" % float(
                fig[("limit " + name, "-", s)]["x_memcpy"])),
        ]
        if name in NARROW_OF:
            cells.append(("x narrow form", lambda s: "%.2f" % (
                seconds(NARROW_OF[name], s) / seconds(name, s))))
        for i, (what, cell) in enumerate(cells):
            print("| %s | %s | %s |" % ("`%s`" % name if i == 0 else "", what,
                                        " | ".join(cell(s) for s in sizes)))
    print("| memcpy | GB/s | " + " | ".join(
        "%.1f" % (float(fig[("memcpy", "-", s)]["mb_per_s"]) / 1000) for s in sizes) + " |")
    print()
    print("| goal | measured (worst size) | |")
    print("|---|---|---|")

    def verdict(worst, goal):
        if worst >= goal:
            return "met"
        return "missed by %.0f%%" % (100 * (1 - worst / goal))

    for name, column, goal, goal_sizes in GOALS:
        values = [(at(name, s, column), s) for s in goal_sizes if (name, top, s) in fig]
        if not values:
            continue
        worst, where = min(values)
        print("| `%s` >= %g %s at %s | %.2f (%s) | %s |" % (
            name, goal, column.replace("_", " "), ", ".join(size_label(s) for s in goal_sizes),
            worst, size_label(where), verdict(worst, goal)))
    for name, narrow in NARROW_OF.items():
        values = [(seconds(narrow, s) / seconds(name, s), s) for s in sizes]
        worst, where = min(values)
        print("| `%s` >= 0.8 x `%s` | %.2f (%s) | %s |" % (
            name, narrow, worst, size_label(where), verdict(worst, 0.8)))
    appends = {r["level"]: r for r in rows if r["series"] == "TString appends"}
    if top in appends:
        speedup = float(appends[top]["x_scalar"])
        print("| 100,000 `TString` appends >= 8 x the scalar count | %.2f | %s |"
              % (speedup, verdict(speedup, 8.0)))
        print()
        print("100,000 `TString` appends: %.1f ms at %s, %.1f ms with the scalar count, "
              "%.3f ms with `std::wstring` (%.0f x faster than `TString`)." % (
                  float(appends[top]["seconds"]) * 1e3, top,
                  float(appends["scalar"]["seconds"]) * 1e3,
                  float(fig[("std::wstring appends", "-", 100000)]["seconds"]) * 1e3,
                  float(appends[top]["x_wstring"])))


def main():
    if sys.argv[1] == "--table":
        table(sys.argv[2])
        return
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    source, target = sys.argv[1], sys.argv[2]
    series = {}  # (series, level) -> [(size, GB/s)]
    arch = ""
    for row in csv.DictReader(open(source, newline="")):
        if row["series"].endswith("appends"):
            continue
        arch = row["arch"]
        key = (row["series"], row["level"])
        series.setdefault(key, []).append((int(row["size"]), float(row["mb_per_s"]) / 1000.0))
    levels = [lv for lv in LEVEL_STYLE if any(k[1] == lv for k in series)]
    sizes = sorted({s for points in series.values() for s, _ in points})

    fig, axes = plt.subplots(2, 4, figsize=(18, 9), sharex=True, sharey=True)
    for ax, name in zip(axes.flat, PANELS):
        def line(key, **style):
            points = sorted(series.get(key, []))
            if points:
                ax.plot([s for s, _ in points], [v for _, v in points], **style)

        line(("memcpy", "-"), color="black", linestyle="--", linewidth=1.2, label="memcpy")
        line(("limit " + name, "-"), color="#ff7f0e", linestyle="--", linewidth=1.8,
             label="fresh-block limit")
        for lv in levels:
            color, marker = LEVEL_STYLE[lv]
            line((name, lv), color=color, marker=marker, linewidth=1.6, label=lv)
        ax.set_title(name)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xticks(sizes)
        ax.set_xticklabels([size_label(s) for s in sizes])
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[:, 0]:
        ax.set_ylabel("GB/s of the buffer's bytes")
    for ax in axes[1, :]:
        ax.set_xlabel("buffer size")
    axes[0, 0].legend(loc="lower left", fontsize=9)
    fig.suptitle("TBuffer codecs through the public interface, %s, each SIMD level this "
                 "processor runs (best of many rounds, one run)" % arch)
    fig.tight_layout()
    fig.savefig(target, dpi=80)


if __name__ == "__main__":
    main()
