"""Entry point of `python -m bench`."""
import sys

from bench.main import main

sys.exit(main())
