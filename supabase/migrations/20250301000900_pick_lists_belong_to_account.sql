-- Pick lists belong to the account: a row's user_id is the account's admin id. Matching
-- rows by "user_id is any member of the account" let a seat user hand the account's
-- customers, vehicles and wastes to itself (they left the account's lists at once) and
-- keep them, and every row it wrote under its own id, after it was removed. Now every
-- insert and update must name the caller's admin id, and a user reads and writes only
-- rows that carry it: a seat user the account's rows while a member, none after.

-- Signed-in writers put a pick-list row in their account and nowhere else. The policies
-- say the same; the guard also covers writers the policies let through in future.
create or replace function tarnwick_private.guard_account_user_id()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if auth.uid() is not null
     and new.user_id is distinct from tarnwick_private.current_admin_id() then
    raise exception 'new row violates row-level security policy for table "%"', tg_table_name
      using errcode = '42501',
            detail = 'user_id must be your account''s admin id.';
  end if;
  return new;
end
$$;

revoke all on function tarnwick_private.guard_account_user_id() from public;

-- Rows written under a seat user's own id go to that seat's account. Runs as the
-- migration's owner, outside any request; updated_at keeps its stored value.
create or replace function tarnwick_private.move_seat_pick_lists_to_accounts()
returns bigint
language plpgsql
set search_path = ''
as $$
declare
  t text;
  moved bigint := 0;
  n bigint;
begin
  foreach t in array array['wtn_pick_list_customers_v2', 'wtn_pick_list_vehicles', 'wtn_pick_list_wastes'] loop
    execute format('alter table public.%I disable trigger %I', t, t || '_touch');
    execute format(
      'update public.%I r set user_id = p.primary_admin_id
         from public.a_tw_profiles p
        where p.id = r.user_id and p.primary_admin_id is not null and p.primary_admin_id <> p.id', t);
    get diagnostics n = row_count;
    moved := moved + n;
    execute format('alter table public.%I enable trigger %I', t, t || '_touch');
  end loop;
  return moved;
end
$$;

revoke all on function tarnwick_private.move_seat_pick_lists_to_accounts() from public;

select tarnwick_private.move_seat_pick_lists_to_accounts();

do $$
declare
  t text;
  mine constant text := '(user_id = (select tarnwick_private.current_admin_id()))';
begin
  foreach t in array array['wtn_pick_list_customers_v2', 'wtn_pick_list_vehicles', 'wtn_pick_list_wastes'] loop
    execute format('drop policy if exists %I on public.%I', t || '_read', t);
    execute format('drop policy if exists %I on public.%I', t || '_insert', t);
    execute format('drop policy if exists %I on public.%I', t || '_update', t);
    execute format('drop policy if exists %I on public.%I', t || '_delete', t);
    execute format($f$
      create policy %1$I on public.%2$I for select to authenticated
        using %6$s;
      create policy %3$I on public.%2$I for insert to authenticated
        with check %6$s;
      create policy %4$I on public.%2$I for update to authenticated
        using %6$s
        with check %6$s;
      create policy %5$I on public.%2$I for delete to authenticated
        using %6$s;
      $f$, t || '_read', t, t || '_insert', t || '_update', t || '_delete', mine);
    execute format('drop trigger if exists %I on public.%I', t || '_account', t);
    execute format('create trigger %I before insert or update on public.%I for each row '
                   'execute function tarnwick_private.guard_account_user_id()', t || '_account', t);
  end loop;
end
$$;
