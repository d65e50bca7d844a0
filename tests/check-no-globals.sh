#!/usr/bin/env bash
# Fails when a namespace-scope variable that can change stands in the
# archive library (Quenzil.*) or the console (Operation*, JsonReport): their
# state belongs to the run state and to the objects that hold it. (The
# platform layer's signal and interruption state is process state by
# nature, and stays there.) A declaration at the start of a line that is
# neither a type, a function, a constant nor an alias is one.
set -euo pipefail
cd "$(dirname "$0")/../source"
found=$(grep -nE '^(static |extern |inline )?[A-Za-z_][A-Za-z0-9_:<>, *&]* [A-Za-z_][A-Za-z0-9_]*( *(=[^=].*|\{.*\}))?;$' \
          Quenzil.*.cpp Quenzil.*.h Operation*.cpp Operation*.h JsonReport.* |
        grep -vE ':(static |inline |extern )?(const|constexpr) |:(using|namespace|class|struct|enum|typedef|template|return|friend) ' || true)
if [ -n "$found" ]; then
  echo "Namespace-scope variables in the library or the console:" >&2
  echo "$found" >&2
  exit 1
fi
