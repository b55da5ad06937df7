# Checks a profile table written by qd --profile and prints what is
# exact in it, one line per macro: name, calls, expansion bytes, argument
# bytes, depth (the total as "(total)"). The times are checked, not
# printed: each a number of milliseconds with three decimals, inclusive >=
# self >= 0, the rows sorted by self time, the total's self time the sum
# of the rows' and its inclusive time the same. The columns must line up:
# every line of the same length, the numbers right-aligned. Any failure is
# printed as a line beginning "BAD:", and the exit status is 1.
function bad(what) {
  print "BAD: line " NR ": " what
  failed = 1
}
function us(ms) {
  if (ms !~ /^[0-9]+\.[0-9][0-9][0-9]$/) bad("time " ms " is not milliseconds with three decimals")
  sub(/\./, "", ms)
  return ms + 0
}
# The end of each field of the line, as "e1 e2 ...": for right-aligned
# columns they are the same on every line.
function ends(line,    i, r, c, n) {
  r = ""
  n = length(line)
  for (i = 1; i <= n; i++) {
    c = substr(line, i, 1)
    if (c != " " && (i == n || substr(line, i + 1, 1) == " ")) r = r " " i
  }
  return r
}
function number_ends(line,    r) {
  r = ends(line)
  sub(/^ [0-9]+/, "", r)  # the name's end differs from line to line
  return r
}
NR == 1 {
  if ($0 !~ /^macro +calls +inclusive_ms +self_ms +expansion_bytes +argument_bytes +depth$/)
    bad("header: " $0)
  width = length($0)
  header_ends = number_ends($0)
  next
}
{
  if (NF != 7) bad(NF " fields")
  if (length($0) != width) bad("length " length($0) ", the header's " width)
  if (number_ends($0) != header_ends) bad("columns not aligned: " $0)
  inclusive = us($3)
  self = us($4)
  if (self > inclusive) bad("self time above inclusive time")
}
$1 == "(total)" {
  total = 1
  if (self != self_sum) bad("total self " self ", the rows add up to " self_sum)
  if (inclusive != self) bad("total inclusive " inclusive " differs from total self " self)
  if ($2 != calls || $5 != expansion || $6 != arguments || $7 != deepest)
    bad("total line " $2 " " $5 " " $6 " " $7 " is not the sum of the rows")
  print $1, $2, $5, $6, $7
  next
}
{
  if (total) bad("a line after the total")
  if (NR > 2 && self > last_self) bad("not sorted by self time")
  last_self = self
  self_sum += self
  calls += $2
  expansion += $5
  arguments += $6
  if ($7 > deepest) deepest = $7
  print $1, $2, $5, $6, $7
}
END {
  if (!total) bad("no total line")
  exit failed
}
