"""Entry point of `python bench/run.py`: puts the project root on the path, then runs the bench."""
import os
import sys

# The script's own folder would shadow nothing today, but the package is meant to be imported
# as `bench`, so the project root takes its place on the path.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]
sys.path.insert(0, os.path.dirname(_here))

from bench.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
