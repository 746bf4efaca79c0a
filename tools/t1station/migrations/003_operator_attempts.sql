-- Who ran a unit and on which fixture, which run a retest of only the failed
-- tests repeats, and each test's measured value with the limits it was held
-- to (the plan may change later; a record keeps what it was judged by).
ALTER TABLE runs ADD COLUMN operator TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN fixture TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN retest_of TEXT NOT NULL DEFAULT '';
ALTER TABLE results ADD COLUMN value DOUBLE PRECISION;
ALTER TABLE results ADD COLUMN low DOUBLE PRECISION;
ALTER TABLE results ADD COLUMN high DOUBLE PRECISION;
ALTER TABLE results ADD COLUMN expect TEXT NOT NULL DEFAULT '';
CREATE INDEX results_value ON results (code, value);
