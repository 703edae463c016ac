"""Grouped bar chart of the ratios: one panel per operation, one group of bars per document,
one bar per baseline. Bars above the line at 1 are where quelm is faster."""
from __future__ import annotations

from bench import report


def draw(outcome, path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    bases = report.baselines(outcome)
    ops = outcome.ops
    cols = 2 if len(ops) > 1 else 1
    rows = (len(ops) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(8 * cols, 4.2 * rows), squeeze=False)
    names = [d.name for d in outcome.docs]
    width = 0.8 / max(1, len(bases))
    colours = plt.get_cmap("tab10").colors
    for index, op in enumerate(ops):
        ax = axes[index // cols][index % cols]
        drawn = False
        for j, lib in enumerate(bases):
            xs, ys = [], []
            for i, name in enumerate(names):
                r = report.ratio(outcome, name, op.key, lib.name)
                if r is not None:
                    xs.append(i - 0.4 + width * (j + 0.5))
                    ys.append(r)
            if ys:
                drawn = True
                # Bars grow from 1: up where quelm is faster, down where it is slower.
                ax.bar(xs, [y - 1.0 for y in ys], width, bottom=1.0, label=lib.name,
                       color=colours[j % len(colours)])
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_title(op.title)
        ax.set_xticks(range(len(names)))
        ax.set_xticklabels(names, rotation=30, ha="right", fontsize=8)
        if drawn:
            ax.set_yscale("log")
            ax.set_ylabel("baseline time / quelm time")
        else:
            ax.text(0.5, 0.5, "quelm not measured", ha="center", va="center",
                    transform=ax.transAxes)
            ax.set_yticks([])
    for index in range(len(ops), rows * cols):
        axes[index // cols][index % cols].axis("off")
    fig.suptitle(f"quelm against the baselines ({report.cpu_model()}); above 1: quelm faster")
    handles = {}
    for row in axes:
        for ax in row:
            for handle, label in zip(*ax.get_legend_handles_labels()):
                handles.setdefault(label, handle)
    if handles:
        fig.legend(list(handles.values()), list(handles), loc="upper center", ncol=len(handles),
                   bbox_to_anchor=(0.5, 0.965), fontsize=9)
    fig.tight_layout(rect=(0, 0, 1, 0.94))
    fig.savefig(path, dpi=110)
    plt.close(fig)
