-- The measured values alone, with what groups them (the test and the limits
-- it was judged by): the distribution and capability of a value read this
-- index, not every test row.
DROP INDEX results_value;
CREATE INDEX results_measured ON results (code, low, high, value, run_id) WHERE value IS NOT NULL;
