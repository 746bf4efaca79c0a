-- The latest runs, newest first, without sorting them all.
CREATE INDEX runs_started ON runs (started);
