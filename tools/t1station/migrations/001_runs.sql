-- One row per unit run, one row per test in it. A run's id is decided at the
-- station, so a record sent twice (after a lost answer) lands once.
CREATE TABLE runs (
  run_id TEXT PRIMARY KEY,
  serial TEXT NOT NULL,
  station TEXT NOT NULL,
  slot TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  plan_hash TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  started DOUBLE PRECISION NOT NULL,
  ended DOUBLE PRECISION,
  day TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  console TEXT NOT NULL DEFAULT ''
);
CREATE INDEX runs_serial ON runs (serial, started);
CREATE INDEX runs_group ON runs (day, plan_name, station, attempt, status);
CREATE TABLE results (
  run_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  code INTEGER NOT NULL,
  test TEXT NOT NULL,
  name TEXT NOT NULL,
  vals TEXT NOT NULL,
  verdict TEXT NOT NULL,
  seconds DOUBLE PRECISION NOT NULL,
  tries INTEGER NOT NULL,
  answer TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, seq)
);
CREATE INDEX results_time ON results (code, seconds);
CREATE INDEX results_verdict ON results (verdict, code);
