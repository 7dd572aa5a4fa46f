-- Builds the working database of the nightly example:
--   sqlite3 nightly.db < nightly.sql
-- Two tables of business data, a table the run fills, a history table for the
-- after-commit task, and the catalog of stored queries that the tasks name.

CREATE TABLE orders (
  id       INTEGER PRIMARY KEY,
  customer TEXT    NOT NULL,
  amount   REAL    NOT NULL,
  due      TEXT    NOT NULL,          -- ISO date
  status   TEXT    NOT NULL DEFAULT 'open',
  flagged  INTEGER NOT NULL DEFAULT 0   -- 1: a big order (set by nightly.vbs)
);

CREATE TABLE customers (
  name   TEXT PRIMARY KEY,
  region TEXT NOT NULL
);

CREATE TABLE region_totals (
  region TEXT PRIMARY KEY,
  orders INTEGER NOT NULL,
  amount REAL    NOT NULL
);

CREATE TABLE run_history (
  id       INTEGER PRIMARY KEY,
  finished TEXT NOT NULL,
  note     TEXT NOT NULL
);

INSERT INTO customers (name, region) VALUES
  ('Alder Foods', 'North'),
  ('Birch & Sons', 'South'),
  ('Cedar Works', 'North');

INSERT INTO orders (customer, amount, due, status) VALUES
  ('Alder Foods',  120.00, '2024-01-10', 'open'),
  ('Alder Foods',   80.50, '2099-12-31', 'open'),
  ('Birch & Sons', 310.25, '2024-02-01', 'open'),
  ('Birch & Sons',  45.00, '2024-02-03', 'paid'),
  ('Cedar Works',  999.99, '2099-06-30', 'open');

-- The stored queries: one action statement each, looked up by name (letter
-- case ignored) when a task runs.
CREATE TABLE zep_querydefs (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  sql  TEXT NOT NULL
);

INSERT INTO zep_querydefs (name, sql) VALUES
  ('MarkLateOrders',
   'UPDATE orders SET status = ''late'' WHERE status = ''open'' AND due < date(''now'')'),
  ('ClearRegionTotals',
   'DELETE FROM region_totals'),
  ('FillRegionTotals',
   'INSERT INTO region_totals (region, orders, amount) '
   || 'SELECT c.region, count(*), sum(o.amount) FROM orders o '
   || 'JOIN customers c ON c.name = o.customer '
   || 'WHERE o.status IN (''open'', ''late'') GROUP BY c.region'),
  ('RecordRun',
   'INSERT INTO run_history (finished, note) VALUES (datetime(''now''), ''nightly run'')');
