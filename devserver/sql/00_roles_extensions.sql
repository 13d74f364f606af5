-- What a hosted project has before any migration runs: the extensions schema with
-- pgcrypto, the API roles, and the login role the HTTP server connects as. Applied
-- first, once, by the database superuser. Safe to run again.

create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;

-- Unqualified crypt()/gen_salt() work in seeds and tests, as on a hosted project.
do $$
begin
  execute format('alter database %I set search_path = "$user", public, extensions',
                 current_database());
end
$$;

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  -- As on a hosted project; this server never acts as it.
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  -- Owns the auth endpoints' reads and writes; no API caller can become it.
  if not exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    create role supabase_auth_admin nologin noinherit;
  end if;
  -- Its password is set by whoever sets up the database (never built in).
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

grant anon, authenticated, supabase_auth_admin to authenticator;

grant usage on schema public to anon, authenticated, service_role;
-- As on a hosted project: the service role gets every table, sequence and function
-- that the migrations create.
alter default privileges in schema public grant all on tables to service_role;
alter default privileges in schema public grant all on sequences to service_role;
alter default privileges in schema public grant all on functions to service_role;
grant usage on schema extensions to anon, authenticated, service_role, supabase_auth_admin;

-- As hosted projects set them: API requests run under a short statement time-out, so
-- no caller's slow query holds a connection for long. The server applies the role's
-- own settings in every request, as PostgREST does.
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';
