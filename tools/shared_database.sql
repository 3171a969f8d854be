-- The database that travel_agency's offices share, made ready for them:
-- the database agency, the role clerk for the consoles, the role
-- head_office for the office that resets, the routes table (empty), the
-- console keys and each role's rights on them. Run it as the server's
-- superuser, on Debian:
--
--   sudo -u postgres psql < tools/shared_database.sql
--
-- It may be run again at any time: it creates only what is missing, sets
-- the two roles' rights on the table again, and never touches a row or a
-- password. psql's connection settings (PGHOST, PGPORT, PGUSER) choose the
-- server.
\set ON_ERROR_STOP on
\set QUIET on

SELECT 'CREATE DATABASE agency'
 WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'agency') \gexec
\connect agency

BEGIN;

-- Logins without a password yet: psql's \password gives each one, so that
-- no password stands in this file, in a command line or in the server's log.
DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'clerk') THEN
    CREATE ROLE clerk LOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'head_office') THEN
    CREATE ROLE head_office LOGIN;
  END IF;
END $$;

-- The table as travel_agency's first reset would create it; made here, by
-- the superuser, so that neither role needs the right to create tables.
CREATE TABLE IF NOT EXISTS public.routes (
  slot integer PRIMARY KEY,
  transporting_system text NOT NULL,
  route text NOT NULL,
  reserved_a integer NOT NULL,
  reserved_b integer NOT NULL,
  reserved_c integer NOT NULL,
  seats_a integer NOT NULL,
  seats_b integer NOT NULL,
  seats_c integer NOT NULL,
  CONSTRAINT routes_slot_in_route_table CHECK (slot BETWEEN 0 AND 11),
  CONSTRAINT routes_system_fits CHECK (octet_length(transporting_system) <= 9),
  CONSTRAINT routes_route_fits CHECK (octet_length(route) <= 21),
  CONSTRAINT routes_seats_a CHECK (seats_a >= 0),
  CONSTRAINT routes_seats_b CHECK (seats_b >= 0),
  CONSTRAINT routes_seats_c CHECK (seats_c >= 0),
  CONSTRAINT routes_reserved_a CHECK (reserved_a BETWEEN 0 AND seats_a),
  CONSTRAINT routes_reserved_b CHECK (reserved_b BETWEEN 0 AND seats_b),
  CONSTRAINT routes_reserved_c CHECK (reserved_c BETWEEN 0 AND seats_c)
);

-- The console keys (one row for each console, holding the key of its last
-- change, written by the change's own statement): by them a console whose
-- connection was lost learns whether its change was committed. The table
-- stays small: a console removes its row when it ends, and a row is
-- removed a day after it was last written at the latest. Its row is
-- updated in place, so written_at has no index.
CREATE TABLE IF NOT EXISTS public.console_keys (
  console uuid PRIMARY KEY,
  key uuid NOT NULL,
  written_at timestamptz NOT NULL DEFAULT now()
);

-- The one key per change that consoles before the console keys wrote: no
-- console reads it any more. Run this script when no console of that
-- kind is running.
DROP TABLE IF EXISTS public.change_keys;

-- Exactly these rights, whatever was granted before. The clerks read the
-- routes and move the three counts: a reservation, a cancellation, a
-- listing and a status need no more, and a refused change's row lock
-- (SELECT ... FOR UPDATE) is allowed by an UPDATE right on one column. The
-- office that resets also adds, rewrites and removes rows: the reset and
-- the import.
REVOKE ALL ON public.routes FROM PUBLIC, clerk, head_office;
GRANT SELECT, UPDATE (reserved_a, reserved_b, reserved_c) ON public.routes TO clerk;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.routes TO head_office;

-- Every console keeps its own row: it inserts it (console, key), reads it
-- where it finds it and compares its key (and whether its settlement made
-- it, by its system column xmax, which needs SELECT on the table), writes
-- its key and time again, and removes its row and the expired ones.
REVOKE ALL ON public.console_keys FROM PUBLIC, clerk, head_office;
GRANT SELECT, INSERT (console, key), UPDATE (key, written_at), DELETE
  ON public.console_keys TO clerk, head_office;

COMMIT;

\echo The database agency is ready for the roles clerk and head_office.
