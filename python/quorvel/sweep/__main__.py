"""python3 -m quorvel.sweep: the command tools/sweep."""

import sys

from quorvel.sweep.cli import main

sys.exit(main())
