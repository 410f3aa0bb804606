"""Writing generated sources, or checking that the committed ones are current."""
import os
import sys


def write_or_check(outputs, out_dir, data_dir, script, check):
    """Writes each name -> text of `outputs` into `out_dir`; with `check`, exits 1
    naming the files that differ from what `script` would write."""
    if check:
        stale = []
        for name, text in outputs.items():
            try:
                with open(os.path.join(out_dir, name), "rb") as f:
                    if f.read() != text.encode("utf-8"):
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        if stale:
            print(f"{script}: {', '.join(stale)} differ from {data_dir}; run scripts/{script}.py", file=sys.stderr)
            sys.exit(1)
        return
    os.makedirs(out_dir, exist_ok=True)
    for name, text in outputs.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
