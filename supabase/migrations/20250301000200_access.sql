-- Who may see and change what. A signed-in user works on the rows of one account:
-- the account whose owner is the user's admin id (the user's own id, or the
-- primary_admin_id of the user's profile for a seat user). Requests with only the
-- anonymous key run as role anon and get nothing. Relies on auth.uid() alone.

-- Helpers live outside the exposed schema so they are no RPC endpoints.
create schema if not exists tarnwick_private;
revoke all on schema tarnwick_private from public;
grant usage on schema tarnwick_private to authenticated;

-- Definer rights: the policies on a_tw_profiles call these, and they must read the
-- caller's profile without running into those policies again.
create or replace function tarnwick_private.current_admin_id()
returns uuid
language sql stable security definer
set search_path = ''
as $$
  select coalesce(
    (select p.primary_admin_id from public.a_tw_profiles p where p.id = auth.uid()),
    auth.uid())
$$;

-- The owner and every seat user of the caller's account.
create or replace function tarnwick_private.account_member_ids()
returns setof uuid
language sql stable security definer
set search_path = ''
as $$
  with a as (select tarnwick_private.current_admin_id() as admin_id)
  select a.admin_id from a where a.admin_id is not null
  union
  select p.id from public.a_tw_profiles p, a where p.primary_admin_id = a.admin_id
$$;

revoke all on function tarnwick_private.current_admin_id() from public;
revoke all on function tarnwick_private.account_member_ids() from public;
grant execute on function tarnwick_private.current_admin_id() to authenticated;
grant execute on function tarnwick_private.account_member_ids() to authenticated;

-- Bookkeeping ------------------------------------------------------------------------

-- Keeps updated_at current unless the writer set it itself.
create or replace function tarnwick_private.touch_updated_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if new.updated_at is not distinct from old.updated_at then
    new.updated_at := now();
  end if;
  return new;
end
$$;

-- Signed-in writers may only hand a row to themselves or to their admin; a row
-- that keeps its user_id (a seat user's note flagged by the owner) is fine.
create or replace function tarnwick_private.guard_user_id()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if auth.uid() is not null
     and new.user_id is distinct from old.user_id
     and new.user_id is distinct from auth.uid()
     and new.user_id is distinct from tarnwick_private.current_admin_id() then
    raise exception 'new row violates row-level security policy for table "%"', tg_table_name
      using errcode = '42501',
            detail = 'user_id must be your own id or your account''s admin id.';
  end if;
  return new;
end
$$;

-- Membership of an account is granted from outside (the seed, an administrator),
-- never by the member: a signed-in user cannot set or change primary_admin_id.
create or replace function tarnwick_private.guard_profile()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if auth.uid() is null then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.primary_admin_id is not null and new.primary_admin_id <> new.id then
      raise exception 'primary_admin_id cannot be set by the user'
        using errcode = '42501',
              detail = 'Seat users are added to an account by its administrator.';
    end if;
  elsif new.primary_admin_id is distinct from old.primary_admin_id then
    raise exception 'primary_admin_id cannot be changed by the user'
      using errcode = '42501',
            detail = 'Seat users are added to an account by its administrator.';
  elsif new.id is distinct from old.id then
    raise exception 'a profile''s id cannot be changed'
      using errcode = '42501';
  end if;
  return new;
end
$$;

-- A foreign key only proves that the row exists somewhere. For signed-in writers the
-- referenced row must also be one they can see, so no account links (and, through
-- embedding, reads) another account's customers, wastes or season tickets.
create or replace function tarnwick_private.guard_references()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  col text;
  ref_table text;
  new_id uuid;
  old_id uuid;
  visible boolean;
begin
  if auth.uid() is null then
    return new;
  end if;
  for i in 0 .. (tg_nargs / 2) - 1 loop
    col := tg_argv[2 * i];
    ref_table := tg_argv[2 * i + 1];
    new_id := (to_jsonb(new) ->> col)::uuid;
    if tg_op = 'UPDATE' then
      old_id := (to_jsonb(old) ->> col)::uuid;
    else
      old_id := null;
    end if;
    if new_id is not null and new_id is distinct from old_id then
      -- Invoker rights: the caller's own policies decide what is visible.
      execute format('select exists (select 1 from public.%I where id = $1)', ref_table)
        into visible using new_id;
      if not visible then
        raise exception 'insert or update on table "%" violates foreign key constraint on "%"',
                        tg_table_name, col
          using errcode = '23503',
                detail = format('Key (%s)=(%s) is not present in table "%s".', col, new_id, ref_table);
      end if;
    end if;
  end loop;
  return new;
end
$$;

revoke all on function tarnwick_private.touch_updated_at() from public;
revoke all on function tarnwick_private.guard_user_id() from public;
revoke all on function tarnwick_private.guard_profile() from public;
revoke all on function tarnwick_private.guard_references() from public;

create trigger a_tw_profiles_guard before insert or update on public.a_tw_profiles
  for each row execute function tarnwick_private.guard_profile();

create trigger wtn_import_templates_refs before insert or update on public.wtn_import_templates
  for each row execute function tarnwick_private.guard_references(
    'season_ticket_id', 'wtn_notes',
    'producer_customer_id', 'wtn_pick_list_customers_v2',
    'carrier_customer_id', 'wtn_pick_list_customers_v2',
    'consignee_customer_id', 'wtn_pick_list_customers_v2',
    'waste_id', 'wtn_pick_list_wastes');

create trigger tw_dockets_refs before insert or update on public.tw_dockets
  for each row execute function tarnwick_private.guard_references(
    'season_ticket_id', 'wtn_notes');

do $$
declare
  t text;
begin
  foreach t in array array['a_tw_profiles', 'wtn_pick_list_customers_v2', 'wtn_pick_list_vehicles',
                           'wtn_pick_list_wastes', 'wtn_notes', 'tw_dockets', 'wtn_import_templates',
                           'wtn_import_staging', 'dwt_credentials'] loop
    execute format('create trigger %I before update on public.%I for each row '
                   'execute function tarnwick_private.touch_updated_at()', t || '_touch', t);
  end loop;
  foreach t in array array['wtn_pick_list_customers_v2', 'wtn_pick_list_vehicles', 'wtn_pick_list_wastes',
                           'wtn_notes', 'tw_dockets', 'wtn_import_templates', 'wtn_import_staging',
                           'dwt_credentials'] loop
    execute format('create trigger %I before update on public.%I for each row '
                   'execute function tarnwick_private.guard_user_id()', t || '_user_id', t);
  end loop;
end
$$;

-- Row level security -------------------------------------------------------------------

alter table public.wtn_ref_ewc_codes          enable row level security;
alter table public.dwt_dr_codes               enable row level security;
alter table public.a_tw_profiles              enable row level security;
alter table public.wtn_pick_list_customers_v2 enable row level security;
alter table public.wtn_pick_list_vehicles     enable row level security;
alter table public.wtn_pick_list_wastes       enable row level security;
alter table public.wtn_notes                  enable row level security;
alter table public.tw_dockets                 enable row level security;
alter table public.wtn_import_templates       enable row level security;
alter table public.wtn_import_staging         enable row level security;
alter table public.dwt_credentials            enable row level security;
alter table public.tw_auto_dwt_log            enable row level security;

-- Reference lists: readable by every signed-in user, written by nobody through the API.
create policy ewc_codes_read on public.wtn_ref_ewc_codes
  for select to authenticated using (true);
create policy dr_codes_read on public.dwt_dr_codes
  for select to authenticated using (true);

-- Profiles: members of an account see each other's profiles; each user writes only
-- the own row (and the guard keeps primary_admin_id out of reach).
create policy profiles_read on public.a_tw_profiles
  for select to authenticated
  using (id in (select tarnwick_private.account_member_ids()));
create policy profiles_insert on public.a_tw_profiles
  for insert to authenticated
  with check (id = (select auth.uid()));
create policy profiles_update on public.a_tw_profiles
  for update to authenticated
  using (id = (select auth.uid()))
  with check (id = (select auth.uid()));

-- Pick lists belong to the account through user_id.
do $$
declare
  t text;
begin
  foreach t in array array['wtn_pick_list_customers_v2', 'wtn_pick_list_vehicles', 'wtn_pick_list_wastes'] loop
    execute format($f$
      create policy %1$I on public.%2$I for select to authenticated
        using (user_id in (select tarnwick_private.account_member_ids()));
      create policy %3$I on public.%2$I for insert to authenticated
        with check (user_id = (select auth.uid())
                    or user_id = (select tarnwick_private.current_admin_id()));
      create policy %4$I on public.%2$I for update to authenticated
        using (user_id in (select tarnwick_private.account_member_ids()))
        with check (user_id in (select tarnwick_private.account_member_ids()));
      create policy %5$I on public.%2$I for delete to authenticated
        using (user_id in (select tarnwick_private.account_member_ids()));
      $f$, t || '_read', t, t || '_insert', t || '_update', t || '_delete');
  end loop;
end
$$;

-- Notes, dockets, templates and staged rows belong to the account through
-- primary_admin_id; rows that only carry the owner's id in user_id (written by other
-- clients) count as the account's as well.
do $$
declare
  t text;
begin
  foreach t in array array['wtn_notes', 'tw_dockets', 'wtn_import_templates', 'wtn_import_staging'] loop
    execute format($f$
      create policy %1$I on public.%2$I for select to authenticated
        using (primary_admin_id = (select tarnwick_private.current_admin_id())
               or user_id = (select tarnwick_private.current_admin_id()));
      create policy %3$I on public.%2$I for insert to authenticated
        with check (primary_admin_id = (select tarnwick_private.current_admin_id())
                    and (user_id = (select auth.uid())
                         or user_id = (select tarnwick_private.current_admin_id())));
      create policy %4$I on public.%2$I for update to authenticated
        using (primary_admin_id = (select tarnwick_private.current_admin_id())
               or user_id = (select tarnwick_private.current_admin_id()))
        with check (primary_admin_id = (select tarnwick_private.current_admin_id())
                    or (primary_admin_id is null
                        and user_id = (select tarnwick_private.current_admin_id())));
      create policy %5$I on public.%2$I for delete to authenticated
        using (primary_admin_id = (select tarnwick_private.current_admin_id())
               or user_id = (select tarnwick_private.current_admin_id()));
      $f$, t || '_read', t, t || '_insert', t || '_update', t || '_delete');
  end loop;
end
$$;

-- Who created a note or docket is the writer, not someone else.
create policy wtn_notes_created_by on public.wtn_notes
  as restrictive for insert to authenticated
  with check (created_by is null or created_by = (select auth.uid()));
create policy tw_dockets_created_by on public.tw_dockets
  as restrictive for insert to authenticated
  with check (created_by is null or created_by = (select auth.uid()));

-- DWT credentials: the account reads whether it has a code; only the owner writes it.
create policy dwt_credentials_read on public.dwt_credentials
  for select to authenticated
  using (user_id = (select tarnwick_private.current_admin_id()));
create policy dwt_credentials_insert on public.dwt_credentials
  for insert to authenticated
  with check (user_id = (select auth.uid())
              and user_id = (select tarnwick_private.current_admin_id()));
create policy dwt_credentials_update on public.dwt_credentials
  for update to authenticated
  using (user_id = (select auth.uid())
         and user_id = (select tarnwick_private.current_admin_id()))
  with check (user_id = (select auth.uid())
              and user_id = (select tarnwick_private.current_admin_id()));
create policy dwt_credentials_delete on public.dwt_credentials
  for delete to authenticated
  using (user_id = (select auth.uid())
         and user_id = (select tarnwick_private.current_admin_id()));

-- Submission run log: appended by the account's submission runs, never rewritten.
create policy tw_auto_dwt_log_read on public.tw_auto_dwt_log
  for select to authenticated
  using (admin_id = (select tarnwick_private.current_admin_id()));
create policy tw_auto_dwt_log_insert on public.tw_auto_dwt_log
  for insert to authenticated
  with check (admin_id = (select tarnwick_private.current_admin_id()));

-- Table privileges ---------------------------------------------------------------------
-- Hosted projects grant everything to anon and authenticated by default; take it
-- back and hand out only what the policies above are written for.

revoke all on table
  public.wtn_ref_ewc_codes, public.dwt_dr_codes, public.a_tw_profiles,
  public.wtn_pick_list_customers_v2, public.wtn_pick_list_vehicles, public.wtn_pick_list_wastes,
  public.wtn_notes, public.tw_dockets, public.wtn_import_templates, public.wtn_import_staging,
  public.dwt_credentials, public.tw_auto_dwt_log
  from public, anon, authenticated;

grant select on table public.wtn_ref_ewc_codes, public.dwt_dr_codes to authenticated;
grant select, insert, update on table public.a_tw_profiles to authenticated;
grant select, insert, update, delete on table
  public.wtn_pick_list_customers_v2, public.wtn_pick_list_vehicles, public.wtn_pick_list_wastes,
  public.wtn_notes, public.tw_dockets, public.wtn_import_templates, public.wtn_import_staging,
  public.dwt_credentials
  to authenticated;
grant select, insert on table public.tw_auto_dwt_log to authenticated;
