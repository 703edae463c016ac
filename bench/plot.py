"""Chart of the ratios: one panel per operation, one horizontal bar per document.

One chart per figure key (repeated or fresh timing, collector on or off), which its title names.
Each bar is quelm's ratio to the fastest baseline on that document (the fastest baseline's
time divided by quelm's), labelled with its value and that baseline's name, placed where no
other baseline's mark crosses it; the last bar is the geometric mean over the corpus. The other
baselines are small marks on the same linear scale; the scale ends a little beyond the longest
bar, so a baseline many times slower (json, simplejson) is one arrow at the right edge instead
of squeezing the bars that decide the goals into a sliver (its figure is in the report).
"""
from __future__ import annotations

from bench import report

MODE_TEXT = {
    "full": "full run",
    "quick": "quick run (rough figures)",
    "smoke": "smoke run (one call per figure: the ratios mean nothing)",
}
GEOMEAN_LABEL = "geometric mean, corpus"


def _rows(outcome, op, bases, key):
    """(label, {baseline: ratio}, document kind) per document, then the corpus geometric
    mean."""
    rows = []
    for doc in outcome.docs:
        found = {lib.name: r for lib in bases
                 if (r := report.ratio(outcome, doc.name, op.key, lib.name, key)) is not None}
        rows.append((doc.name, found, doc.kind))
    means = report.corpus_geomeans(outcome, op.key, key)
    rows.append((GEOMEAN_LABEL, {name: g for name, (g, _) in means.items()}, "corpus"))
    return rows


# Documents whose bars set the scale; a longer bar of another kind (the long-text documents,
# where one path can be tens of times faster than a baseline's) runs to the edge, its value in
# its label.
SCALE_KINDS = ("corpus", "small")


def _scale_end(all_rows) -> float:
    fastest = [min(found.values()) for rows in all_rows for _, found, kind in rows
               if found and kind in SCALE_KINDS]
    return max(1.5, 1.3 * max(fastest, default=1.0))


def label_position(bar: float, marks: list, width: float, end: float, pad: float) -> tuple:
    """(x, alignment) of a bar's value label `width` wide, so that no mark lies under it.

    Inside the bar, against its end, where it fits and no mark falls there; else from the left
    of the first gap, between the bar's end, the other marks and the scale's end, that holds it
    with `pad` on each side (a mark's half width and some air); else in the widest gap.
    """
    # Inside, the label ends `pad` short of the bar's end: a mark at the end or beyond is clear.
    if width + 2 * pad <= bar and not any(bar - width - 2 * pad < m < bar for m in marks):
        return bar - pad, "right"
    edges = sorted({bar, end, *(m for m in marks if bar <= m <= end)})
    gaps = list(zip(edges, edges[1:])) or [(bar, end)]
    for left, right in gaps:
        if right - left >= width + 2 * pad:
            return left + pad, "left"
    left, _ = max(gaps, key=lambda g: g[1] - g[0])
    return left + pad, "left"


def keys_to_draw(outcome) -> list:
    return [k for k in report.modes_of(outcome)
            if any(report.median(c, k) for c in outcome.cells.values())]


def chart_path(path, key: str, first: bool):
    """The chart of the first figure key goes to `path`, the others beside it."""
    if first:
        return path
    return path.with_name(f"{path.stem}-{key.replace(' ', '-')}{path.suffix}")


def draw_all(outcome, path) -> list:
    """One chart per figure key taken (repeated on and off, fresh on and off); the paths."""
    written = []
    for index, key in enumerate(keys_to_draw(outcome)):
        target = chart_path(path, key, index == 0)
        draw(outcome, target, key)
        written.append(target)
    return written


def draw(outcome, path, key: str = "on") -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    bases = report.baselines(outcome)
    colours = dict(zip([lib.name for lib in bases], plt.get_cmap("tab10").colors))
    ops = [op for op in outcome.ops
           if any(report.median(c, key) for k, c in outcome.cells.items() if k[1] == op.key)]
    ops = ops or outcome.ops
    all_rows = [_rows(outcome, op, bases, key) for op in ops]
    end = _scale_end(all_rows)
    cols = 2 if len(ops) > 1 else 1
    rows_n = (len(ops) + cols - 1) // cols
    height = 0.9 + 0.34 * (len(outcome.docs) + 1)
    dpi = 110
    fig, axes = plt.subplots(rows_n, cols, figsize=(7.5 * cols, height * rows_n + 1.4),
                             squeeze=False, dpi=dpi)
    labels = []  # (axes, y, bar, marks, text, bold), placed once the layout is known
    for index, (op, rows) in enumerate(zip(ops, all_rows)):
        ax = axes[index // cols][index % cols]
        ys = list(range(len(rows)))
        # The geometric mean sits a little apart from the documents.
        ys[-1] += 0.4
        for y, (label, found, _) in zip(ys, rows):
            if not found:
                ax.text(0.03 * end, y, "n/a", va="center", fontsize=8, color="grey")
                continue
            name, best = min(found.items(), key=lambda kv: kv[1])
            mean_row = label == GEOMEAN_LABEL
            ax.barh(y, best, height=0.7, color=colours[name], alpha=0.9 if mean_row else 0.75,
                    edgecolor="black" if mean_row else "none", linewidth=0.8)
            marks, beyond = [], False
            for other, r in found.items():
                if other == name:
                    continue
                if r <= end:
                    ax.plot(r, y, marker="|", markersize=10, markeredgewidth=2.2,
                            color=colours[other])
                    marks.append(r)
                beyond = beyond or r > end
            if beyond:
                ax.plot(end, y, marker=">", markersize=5, color="0.45", clip_on=False)
                marks.append(end)
            labels.append((ax, y, min(best, end), marks, f"{best:.2f}x {name}", mean_row))
        ax.axvline(1.0, color="black", linewidth=0.9)
        ax.set_xlim(0, end)
        ax.set_yticks(ys)
        ax.set_yticklabels([label for label, _, _ in rows], fontsize=8)
        ax.set_ylim(ys[-1] + 0.6, ys[0] - 0.6)  # top to bottom, room for the bars' halves
        ax.set_title(op.title, fontsize=10)
        ax.grid(axis="x", color="0.9")
        ax.set_axisbelow(True)
        ax.tick_params(axis="x", labelsize=8)
        ax.set_xlabel("fastest baseline's time / quelm's time", fontsize=8)
    for index in range(len(ops), rows_n * cols):
        axes[index // cols][index % cols].axis("off")
    run = MODE_TEXT.get(outcome.mode, outcome.mode)
    fig.suptitle(f"quelm against the fastest baseline: {report.figure_title(key)}\n{run}; "
                 f"{report.cpu_model()}; right of the line at 1: quelm faster than every "
                 "baseline", fontsize=10)
    handles = [Patch(color=colours[lib.name], label=lib.name) for lib in bases]
    handles.append(Line2D([], [], marker="|", linestyle="none", color="grey", markersize=9,
                          markeredgewidth=2, label="other baselines"))
    handles.append(Line2D([], [], marker=">", linestyle="none", color="0.45", markersize=5,
                          label=f"baselines beyond {end:.1f}x"))
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=8,
               frameon=False)
    fig.tight_layout(rect=(0, 0.04, 1, 0.94))
    _place_labels(fig, labels, end)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=dpi)
    plt.close(fig)


def _place_labels(fig, labels, end) -> None:
    """The value labels, measured in the final layout and put where no mark crosses them."""
    renderer = fig.canvas.get_renderer()
    for ax, y, bar, marks, text, bold in labels:
        per_pixel = end / ax.get_window_extent(renderer).width
        # A mark's half width (the arrow's is the widest, 2.5 pt), the label box's padding
        # and a little air, in points.
        pad = (2.5 + 1.0 + 1.5) * fig.dpi / 72 * per_pixel
        label = ax.text(bar, y, text, va="center", fontsize=8,
                        fontweight="bold" if bold else "normal", zorder=5,
                        bbox=dict(facecolor="white", alpha=0.7, edgecolor="none", pad=1.0))
        width = label.get_window_extent(renderer).width * per_pixel
        x, align = label_position(bar, marks, width, end, pad)
        label.set_x(x)
        label.set_ha(align)
